// The boot-loader menu texts of the three package kinds: golden texts, the order in which
// the writer and the placer are asked, the state a Linux text leaves, and a grammar that
// every produced text must follow.
#include "builder/package_impl.h"

#include "builder/testing/medium_double.h"
#include "builder/testing/package_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Builder::DosConfigurationImpl;
using Builder::LinuxConfigurationImpl;
using Builder::PXEConfigurationImpl;
using BuilderTesting::MediumDouble;

// The directives a text may hold, each line being one of these shapes.
bool LineFollowsTheGrammar(const std::string& line)
{
    auto startsWith = [&](const std::string& p) { return line.compare(0, p.size(), p) == 0; };
    auto endsWith = [&](const std::string& s) {
        return line.size() >= s.size() && line.compare(line.size() - s.size(), s.size(), s) == 0;
    };
    if (line == "VGA VESA" || line == "MBRCRCS ON" || line == "MBRCRCS ON /SKIPBOOT" || line == "RESTART")
        return true;
    // A program or loader path follows.
    if (startsWith("RUN ") || startsWith("CHAINBOOT "))
        return line.size() > line.find(' ') + 1;
    if (startsWith("INITRD "))
        return endsWith(" /S");
    if (startsWith("KERNEL "))
        return endsWith(" quiet");
    return false;
}

// LF only, no blank at a line's end, every line a known directive, ending with a line feed.
void ExpectGrammar(const std::u16string& wide)
{
    std::string text = Common::WideToUtf8(wide);
    if (text.empty())
        return;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    ASSERT_EQ(text.back(), '\n') << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.empty()) << text;
        EXPECT_TRUE(LineFollowsTheGrammar(line)) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
    }
}

class LoaderMenu : public BuilderTesting::PackageFixture {
protected:
    template <class C>
    std::u16string Text(const Processor::AutoRef<C>& c, MediumDouble& medium)
    {
        std::u16string text = As<Builder::ConfigurationPlacement>(c)->GetLoaderMenuText(medium, medium).ToWide();
        ExpectGrammar(text);
        return text;
    }
};

const char kCommandLine[] = "<parameters-section><parameter name='LinuxKernelCommandLine' type='TString' "
                            "default='vga=791'/></parameters-section>";

TEST_F(LoaderMenu, GoldenTextOfEachKind)
{
    MediumDouble medium;
    medium.prefixes = {u"(hd0)"};
    EXPECT_EQ(Text(Make<DosConfigurationImpl>("<dosexe name='PROG.EXE'/>"), medium), u"RUN (hd0)/p1/PROG.EXE\nRESTART\n");
    EXPECT_EQ(Text(Make<PXEConfigurationImpl>("<pxeboot name='pxe.0'><directory><file>x</file></directory></pxeboot>"),
                   medium),
              u"VGA VESA\nMBRCRCS ON\nCHAINBOOT (hd0)/p1/pxe.0\n");
    EXPECT_EQ(Text(Make<LinuxConfigurationImpl>(std::string("<kernel name='linux' target='k' value='root=/dev/ram0'/>"
                                                            "<initrd name='initrd.gz' target='i'/>") +
                                                kCommandLine),
                   medium),
              u"VGA VESA\nMBRCRCS ON /SKIPBOOT\nINITRD (hd0)/t1/initrd.gz>i /S\n"
              u"KERNEL (hd0)/t2/linux>k root=/dev/ram0 vga=791 quiet\n");
    // The Linux example: an empty prefix, placed /boot/initrd and /boot/linux.
    MediumDouble plain;
    auto example = Make<LinuxConfigurationImpl>(std::string("<kernel name='linux' value='root=/dev/ram0'/>"
                                                            "<initrd name='initrd'/>") +
                                                kCommandLine);
    std::u16string text = Text(example, plain);
    EXPECT_NE(text.find(u"\nKERNEL /t2/linux> root=/dev/ram0 vga=791 quiet\n"), std::u16string::npos);
    // No arguments and no command-line parameter add nothing before " quiet".
    EXPECT_EQ(Text(Make<LinuxConfigurationImpl>("<kernel64 name='k64'/><initrd64 name='i64'/>"), plain),
              u"VGA VESA\nMBRCRCS ON /SKIPBOOT\nINITRD /t1/i64> /S\nKERNEL /t2/k64> quiet\n");
}

TEST_F(LoaderMenu, The64BitTextWithoutInitrdIsEmptyAndAsksNothing)
{
    auto c = Make<LinuxConfigurationImpl>("<kernel64 name='k64' target='k'/><initrd64 name='i64'/>");
    MediumDouble first;
    Text(c, first);
    auto placement = As<Builder::ConfigurationPlacement>(c);
    std::u16string kernelBefore = placement->GetBootAction()->Tag()->find_child("Kernel")->get_wide_attribute("Path");
    EXPECT_EQ(kernelBefore, u"/t2/k64>k");

    auto empty = Make<LinuxConfigurationImpl>("<kernel64 name='k64'/>");
    MediumDouble medium;
    EXPECT_EQ(Text(empty, medium), u"");
    EXPECT_TRUE(medium.calls.empty());
}

// The placer's path for the empty name, as a package without "initrd" gives it.
TEST_F(LoaderMenu, The32BitTextWithoutInitrdKeepsItsLine)
{
    MediumDouble medium;
    EXPECT_EQ(Text(Make<LinuxConfigurationImpl>("<kernel name='linux'/>"), medium),
              u"VGA VESA\nMBRCRCS ON /SKIPBOOT\nINITRD /t1/> /S\nKERNEL /t2/linux> quiet\n");
}

// Each line asks the writer anew; the variants differ in when the kernel path is placed.
TEST_F(LoaderMenu, APrefixThatChangesChangesOnlyTheLaterLine)
{
    const char* packages[] = {"<kernel name='k'/><initrd name='i'/>", "<kernel64 name='k'/><initrd64 name='i'/>"};
    const std::vector<std::string> calls32 = {"GetPathPrefix", "PlaceTargetFile i  1", "GetPathPrefix",
                                              "PlaceTargetFile k  2"};
    const std::vector<std::string> calls64 = {"GetPathPrefix", "PlaceTargetFile i  1", "PlaceTargetFile k  2",
                                              "GetPathPrefix"};
    for (int variant = 0; variant < 2; ++variant) {
        MediumDouble medium;
        medium.prefixes = {u"A:", u"B:"};
        EXPECT_EQ(Text(Make<LinuxConfigurationImpl>(packages[variant]), medium),
                  u"VGA VESA\nMBRCRCS ON /SKIPBOOT\nINITRD A:/t1/i> /S\nKERNEL B:/t2/k> quiet\n");
        EXPECT_EQ(medium.calls, variant == 0 ? calls32 : calls64);
    }
    MediumDouble dos;
    dos.prefixes = {u"A:", u"B:"};
    Text(Make<DosConfigurationImpl>("<dosexe name='P'/>"), dos);
    EXPECT_EQ(dos.calls, (std::vector<std::string>{"GetPathPrefix", "PlaceFile P 1"}));
}

// A line break in any text that goes into a line would add directives of its own.
TEST_F(LoaderMenu, LineBreaksInFieldsAreRefused)
{
    struct Case {
        int kind;  // 0 DOS, 1 Linux, 2 PXE
        std::string package;
        std::u16string prefix;
        std::u16string placed;
        std::u16string field;
    };
    const Case cases[] = {
        {0, "<dosexe name='P'/>", u"", u"/a\nRESTART", u"program path"},
        {0, "<dosexe name='P'/>", u"x\r", u"", u"path prefix"},
        {2, "<pxeboot name='l'/>", u"", u"/l\nRUN evil", u"loader path"},
        {1, "<kernel name='k'/><initrd name='i'/>", u"", u"/i\n", u"initrd path"},
        {1, "<kernel name='k'/><initrd name='i'/>", u"\n", u"", u"path prefix"},
        {1, "<kernel name='k' value='a&#10;RUN x'/><initrd name='i'/>", u"", u"", u"kernel arguments"},
        {1,
         "<kernel name='k'/><initrd name='i'/><parameters-section><parameter name='LinuxKernelCommandLine' "
         "type='TString' default='a&#13;&#10;RUN x'/></parameters-section>",
         u"", u"", u"LinuxKernelCommandLine"},
    };
    for (const Case& k : cases) {
        MediumDouble medium;
        medium.prefixes = {k.prefix};
        medium.placedPath = k.placed;
        try {
            if (k.kind == 0)
                Text(Make<DosConfigurationImpl>(k.package), medium);
            else if (k.kind == 1)
                Text(Make<LinuxConfigurationImpl>(k.package), medium);
            else
                Text(Make<PXEConfigurationImpl>(k.package), medium);
            ADD_FAILURE() << k.package;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x180013u) << k.package;
            std::u16string field;
            EXPECT_TRUE(e.GetStringParameter("field", field));
            EXPECT_EQ(field, k.field) << k.package;
        }
    }
}

// The boot action takes the paths of the latest text; a refused path is not recorded.
TEST_F(LoaderMenu, TheLatestTextSetsTheBootActionPaths)
{
    auto c = Make<LinuxConfigurationImpl>("<kernel64 name='k'/><initrd64 name='i'/>");
    auto placement = As<Builder::ConfigurationPlacement>(c);
    MediumDouble a;
    a.placedPath = u"/first";
    Text(c, a);
    MediumDouble b;
    b.placedPath = u"/second";
    Text(c, b);
    boost::shared_ptr<Builder::Action> action = placement->GetBootAction();
    EXPECT_EQ(action->Tag()->find_child("Kernel")->get_wide_attribute("Path"), u"/second");
    EXPECT_EQ(action->Tag()->find_child("Ramdisk")->get_wide_attribute("Path"), u"/second");

    MediumDouble bad;
    bad.placedPath = u"/bad\n";
    EXPECT_THROW(Text(c, bad), Common::Error);
    action = placement->GetBootAction();
    EXPECT_EQ(action->Tag()->find_child("Ramdisk")->get_wide_attribute("Path"), u"/second");
}

}  // namespace
