#include "builder/boot_action.h"

#include "common/testing/test_shell.h"
#include "common/xml/xml_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Builder::BootFileReference;
using Builder::LoadKernelAction;

const char kGuidA[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const char kGuidB[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

Common::GUID Guid(const char* text)
{
    Common::GUID g;
    EXPECT_TRUE(Common::Guid::Parse(g, std::string(text)));
    return g;
}

BootFileReference File(const std::u16string& path, const char* guid = nullptr)
{
    BootFileReference f;
    f.Path = path;
    if (guid)
        f.Partition = Guid(guid);
    return f;
}

std::string Arguments(const LoadKernelAction& a)
{
    const xml_parser::tag* kernel = a.Tag()->find_child("Kernel");
    return kernel ? kernel->get_attribute("Arguments", "<none>") : "<no Kernel>";
}

std::vector<std::string> ChildNames(const LoadKernelAction& a)
{
    std::vector<std::string> names;
    for (const auto& c : a.Tag()->children())
        names.push_back(c->name());
    return names;
}

TEST(LoadKernelAction, ArgumentsMergeIntoASortedWordSetWithQuiet)
{
    struct Case {
        std::vector<std::string> calls;  // SetKernelArguments on a fresh action, in order
        std::vector<std::string> after;  // the attribute after each call
    };
    const std::vector<Case> cases = {
        // A fresh action keeps the text as given.
        {{"ro root=/dev/ram0"}, {"ro root=/dev/ram0 quiet"}},
        {{"b a", "c a"}, {"b a quiet", "a b c quiet"}},
        {{"noquiet"}, {"noquiet"}},
        {{"quiet ro"}, {"quiet ro"}},
        {{""}, {"quiet"}},
        {{"", ""}, {"quiet", "quiet"}},
        // Double blanks stay in a text taken as it is, but make no empty words in a merge.
        {{"a  b", "c   d "}, {"a  b quiet", "a b c d quiet"}},
        // Nothing to merge: what is held stays.
        {{"z y", ""}, {"z y quiet", "z y quiet"}},
        // "quiet" held is a word like any other when the words are sorted.
        {{"z", "a"}, {"z quiet", "a quiet z"}},
        // Byte order: upper case before lower case, "=" between digits and letters.
        {{"vga=791", "Root=x 9 vga=791"}, {"vga=791 quiet", "9 Root=x quiet vga=791"}},
    };
    for (const Case& c : cases) {
        LoadKernelAction a;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_TRUE(a.SetKernelArguments(c.calls[i]).IsSuccess());
            EXPECT_EQ(Arguments(a), c.after[i]) << "call " << i << " of " << c.calls.front();
        }
        EXPECT_EQ(ChildNames(a), std::vector<std::string>{"Kernel"});
    }
}

TEST(LoadKernelAction, FreshActionIsAnEmptyLoadKernelElement)
{
    LoadKernelAction a;
    ASSERT_TRUE(a.Tag());
    EXPECT_EQ(a.Tag()->name(), "LoadKernel");
    EXPECT_TRUE(a.Tag()->attributes().empty());
    EXPECT_EQ(a.Tag()->child_count(), 0u);
    EXPECT_TRUE(a.Check().IsSuccess());
}

TEST(LoadKernelAction, PartitionGoesIntoOneGptElementOnlyWhenGiven)
{
    struct Case {
        const char* what;
        const char* kernelGuid;
        const char* ramdiskGuid;
        std::vector<std::string> children;
        const char* gpt;  // null: no GPT element
    };
    const std::vector<Case> cases = {
        {"no partition", nullptr, nullptr, {"Kernel", "Ramdisk"}, nullptr},
        {"kernel's partition", kGuidA, nullptr, {"Kernel", "GPT", "Ramdisk"}, kGuidA},
        {"RAM disk's partition", nullptr, kGuidB, {"Kernel", "GPT", "Ramdisk"}, kGuidB},
        {"both: the later wins", kGuidA, kGuidB, {"Kernel", "GPT", "Ramdisk"}, kGuidB},
        {"the same for both", kGuidA, kGuidA, {"Kernel", "GPT", "Ramdisk"}, kGuidA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadKernelAction a;
        EXPECT_TRUE(a.SetKernel(File(u"/boot/vmlinuz", c.kernelGuid), "ro").IsSuccess());
        EXPECT_TRUE(a.SetRamdisk(File(u"/boot/initrd.gz", c.ramdiskGuid)).IsSuccess());
        EXPECT_EQ(ChildNames(a), c.children);
        const xml_parser::tag* gpt = a.Tag()->find_child("GPT");
        if (!c.gpt) {
            EXPECT_EQ(gpt, nullptr);
            continue;
        }
        ASSERT_NE(gpt, nullptr);
        EXPECT_EQ(gpt->get_attribute("Guid"), c.gpt);
        EXPECT_EQ(gpt->attributes().size(), 1u);
    }
}

TEST(LoadKernelAction, GuidIsWrittenInUpperCase)
{
    LoadKernelAction a;
    a.SetRamdisk(File(u"/initrd", "6b29fc40-ca47-1067-b31d-00dd010662da"));
    ASSERT_NE(a.Tag()->find_child("GPT"), nullptr);
    EXPECT_EQ(a.Tag()->find_child("GPT")->get_attribute("Guid"), "6B29FC40-CA47-1067-B31D-00DD010662DA");
}

TEST(LoadKernelAction, SettersCalledAgainUpdateTheSameChildren)
{
    LoadKernelAction a;
    a.SetKernel(File(u"/boot/old"), "ro");
    a.SetRamdisk(File(u"/boot/old.gz"));
    a.SetKernel(File(u"/boot/new"), "rw");
    a.SetRamdisk(File(u"/boot/new.gz"));
    EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"Kernel", "Ramdisk"}));
    EXPECT_EQ(a.Tag()->find_child("Kernel")->get_wide_attribute("Path"), u"/boot/new");
    EXPECT_EQ(a.Tag()->find_child("Ramdisk")->get_wide_attribute("Path"), u"/boot/new.gz");
    EXPECT_EQ(Arguments(a), "quiet ro rw");
}

// The RAM disk set first: the children come in the order they were first needed.
TEST(LoadKernelAction, ChildrenAppearInTheOrderFirstNeeded)
{
    LoadKernelAction a;
    a.SetRamdisk(File(u"/initrd", kGuidA));
    a.SetKernel(File(u"/kernel"), "");
    EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"GPT", "Ramdisk", "Kernel"}));
}

TEST(LoadKernelAction, XmlFormIsWellFormedAndReadsBackEqual)
{
    LoadKernelAction a;
    a.SetKernel(File(u"/boot/vmlinuz-6.1 \"x86_64\" <&>", kGuidA), "ro root=/dev/ram0 lang=\"de\"");
    a.SetRamdisk(File(u"/boot/initrd-\u044f\u0434\u0440\u043e.gz"));

    std::string bare;
    ASSERT_TRUE(xml_parser::write(*a.Tag(), bare, xml_parser::write_no_declaration).IsSuccess());
    EXPECT_EQ(bare,
              "<LoadKernel><Kernel Arguments=\"ro root=/dev/ram0 lang=&quot;de&quot; quiet\" "
              "Path=\"/boot/vmlinuz-6.1 &quot;x86_64&quot; &lt;&amp;&gt;\"/>"
              "<GPT Guid=\"6B29FC40-CA47-1067-B31D-00DD010662DA\"/>"
              "<Ramdisk Path=\"/boot/initrd-\xd1\x8f\xd0\xb4\xd1\x80\xd0\xbe.gz\"/></LoadKernel>\r\n");

    // The form the builder writes: byte-order mark, declaration, indented.
    std::string document;
    ASSERT_TRUE(xml_parser::write(*a.Tag(), document, xml_parser::write_bom | xml_parser::write_indent).IsSuccess());
    TestShell::Result lint = TestShell::XmlLint(document);
    EXPECT_EQ(lint.status, 0) << lint.output;

    std::unique_ptr<xml_parser::tag> root;
    ASSERT_TRUE(xml_parser::parse(root, document.data(), document.size()));
    LoadKernelAction b;
    EXPECT_TRUE(b.LoadFromTag(*root).IsSuccess());
    EXPECT_TRUE(b.Tag()->equals(*a.Tag()));
    // The copy is the action's own: changing the document read changes nothing.
    root->find_child("Kernel")->set_attribute("Arguments", "changed");
    EXPECT_EQ(Arguments(b), "ro root=/dev/ram0 lang=\"de\" quiet");
    // And what was read can be set further.
    b.SetKernelArguments("ro single");
    EXPECT_EQ(Arguments(b), "lang=\"de\" quiet ro root=/dev/ram0 single");
}

}  // namespace
