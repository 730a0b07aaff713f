// Reads arbitrary bytes through the XML tag tree into a load-kernel action, as a stored
// action is read back, then sets its kernel and RAM disk. Nothing may crash; the merged
// arguments always hold "quiet", a merge of two texts is sorted without repeats, the GPT
// element holds the partition given last, and the action's children read back as written.
#include "builder/boot_action.h"

#include "common/text.h"
#include "common/xml/xml_parser.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Sorted, each word once, single blanks.
bool IsSortedWordSet(const std::string& text)
{
    std::vector<std::string> words = Common::Text::Split(text, ' ');
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].empty() || (i > 0 && !(words[i - 1] < words[i])))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<xml_parser::tag> root;
    if (!xml_parser::parse(root, data, size))
        return 0;
    Builder::LoadKernelAction action;
    Require(action.LoadFromTag(*root).IsSuccess());
    Require(action.Tag() && action.Tag()->equals(*root));

    const xml_parser::tag* kernel = action.Tag()->find_child("Kernel");
    std::string held = kernel ? kernel->get_attribute("Arguments") : std::string();
    std::string added = Common::NarrowAscii(root->get_text());
    Builder::BootFileReference file;
    file.Path = u"/boot/vmlinuz";
    Require(action.SetKernel(file, added).IsSuccess());
    std::string merged = action.Tag()->find_child("Kernel")->get_attribute("Arguments");
    Require(merged.find("quiet") != std::string::npos);
    if (!held.empty() && !added.empty() && merged != "quiet" && !IsSortedWordSet(merged)) {
        // The sorted words of both, then the "quiet" that none of them held.
        const std::string tail = " quiet";
        Require(merged.size() > tail.size() && merged.compare(merged.size() - tail.size(), tail.size(), tail) == 0);
        Require(IsSortedWordSet(merged.substr(0, merged.size() - tail.size())));
    }

    if (const xml_parser::tag* gpt = root->find_child("GPT")) {
        Common::GUID guid;
        if (Common::Guid::Parse(guid, gpt->get_attribute("Guid")) && !guid.IsNull()) {
            file.Partition = guid;
            file.Path = u"/boot/initrd.gz";
            Require(action.SetRamdisk(file).IsSuccess());
            Require(action.Tag()->find_child("GPT")->get_attribute("Guid") == Common::GuidToString(guid));
        }
    }

    std::string text;
    if (xml_parser::write(*action.Tag(), text, xml_parser::write_bom | xml_parser::write_indent).IsSuccess()) {
        std::unique_ptr<xml_parser::tag> back;
        Require(xml_parser::parse(back, text.data(), text.size()));
        // Whitespace-only text beside children is layout and may go; the action's children
        // and their attributes may not.
        for (const char* name : {"Kernel", "GPT", "Ramdisk"}) {
            const xml_parser::tag* before = action.Tag()->find_child(name);
            const xml_parser::tag* after = back->find_child(name);
            Require(!before == !after);
            Require(!before || before->attributes() == after->attributes());
        }
    }
    return 0;
}
