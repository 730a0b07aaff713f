#include "builder/boot_action.h"

#include "common/text.h"

#include <memory>
#include <set>

namespace Builder {

namespace {

const char kLoadKernel[] = "LoadKernel";
const char kKernel[] = "Kernel";
const char kRamdisk[] = "Ramdisk";
const char kGpt[] = "GPT";
const char kArguments[] = "Arguments";
const char kPath[] = "Path";
const char kGuid[] = "Guid";
const char kQuiet[] = "quiet";

void AddWords(const std::string& text, std::set<std::string>& words)
{
    for (std::string& word : Common::Text::Split(text, ' '))
        if (!word.empty())
            words.insert(std::move(word));
}

}  // namespace

Action::Action(const std::string& elementName) : m_tag(new xml_parser::tag(elementName)) {}

Action::~Action() = default;

Common::Error Action::LoadFromTag(const xml_parser::tag& tag)
{
    m_tag.reset(tag.clone().release());
    return Common::Error::NoError();
}

xml_parser::tag& Action::Child(const std::string& name)
{
    if (xml_parser::tag* found = m_tag->find_child(name))
        return *found;
    return *m_tag->add_child(name);
}

std::string MergeKernelArguments(const std::string& existing, const std::string& added)
{
    std::string result;
    if (existing.empty()) {
        result = added;
    } else if (added.empty()) {
        result = existing;
    } else {
        std::set<std::string> words;
        AddWords(existing, words);
        AddWords(added, words);
        for (const std::string& w : words) {
            if (!result.empty())
                result += ' ';
            result += w;
        }
    }
    if (result.find(kQuiet) == std::string::npos) {
        if (!result.empty())
            result += ' ';
        result += kQuiet;
    }
    return result;
}

LoadKernelAction::LoadKernelAction() : Action(kLoadKernel) {}

Common::Error LoadKernelAction::Check() { return Common::Error::NoError(); }

Common::Error LoadKernelAction::SetKernelArguments(const std::string& arguments)
{
    xml_parser::tag& kernel = Child(kKernel);
    kernel.set_attribute(kArguments, MergeKernelArguments(kernel.get_attribute(kArguments), arguments));
    return Common::Error::NoError();
}

Common::Error LoadKernelAction::SetFileReference(const std::string& elementName, const BootFileReference& file)
{
    if (!file.Partition.IsNull())
        Child(kGpt).set_attribute(kGuid, Common::GuidToString(file.Partition));
    Child(elementName).set_wide_attribute(kPath, file.Path);
    return Common::Error::NoError();
}

Common::Error LoadKernelAction::SetKernel(const BootFileReference& kernel, const std::string& arguments)
{
    Common::Error result = SetKernelArguments(arguments);
    if (result.IsFailure()) {
        Common::Error failed(0x00180A0100000001ull, kErrorArguments);
        failed.SetCause(result);
        return failed;
    }
    return SetFileReference(kKernel, kernel);
}

Common::Error LoadKernelAction::SetRamdisk(const BootFileReference& ramdisk)
{
    return SetFileReference(kRamdisk, ramdisk);
}

}  // namespace Builder
