// The boot packages: the package-file search over real folders, a bundle and the builder's
// program folder; what each kind places on a medium (the Linux RAM disk read back by zcat
// and cpio); what they read from their elements, the boot action, the kernel-line edit and
// the setup elements.
#include "builder/package_impl.h"

#include "builder/configuration_script.h"
#include "builder/package_file.h"
#include "builder/testing/medium_double.h"
#include "builder/testing/newc_reader.h"
#include "builder/testing/package_fixture.h"
#include "common/resource_file.h"
#include "common/testing/code_of.h"
#include "common/testing/test_shell.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Builder::DosConfigurationImpl;
using Builder::LinuxConfigurationImpl;
using Builder::PXEConfigurationImpl;
using BuilderTesting::MediumDouble;
using CommonTesting::ReadFile;
using CommonTesting::WriteFile;

// Each pass appends exactly the n bytes that read reported, so a short last block brings no stale
// buffer content along and zero bytes survive. A read of 0 ends the loop.
std::string ReadAll(ro_file& file)
{
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = file.read(buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

// A ZIP archive written by minizip.
void WriteZip(const std::string& path, const std::string& name, const std::string& bytes)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    // The ASSERT macros return from the enclosing function, so this helper has to stay void. They
    // leave only WriteZip; the caller goes on with the failure recorded.
    ASSERT_TRUE(zip);
    zip_fileinfo info;
    // The date and attribute fields go into the archive entry, so they must not hold whatever was
    // on the stack.
    std::memset(&info, 0, sizeof info);
    // The final 0 leaves out the zip64 fields, which is enough for entries under 4 GB; the cast to
    // unsigned below has the same limit.
    ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    // zipClose writes the central directory, without which no reader finds the entry. The entry
    // has to be closed first.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// ---- the package-file search ------------------------------------------------------------------

class PackageFileSearch : public BuilderTesting::PackageFixture {
protected:
    void SetUp() override
    {
        // The base class comes first on the way in and last on the way out, so its folders and
        // settings are there while this fixture does its own work.
        PackageFixture::SetUp();
        ASSERT_TRUE(m_builder.Make("builder-program-"));
        ASSERT_TRUE(m_bundle.Make("bundle-"));
        WriteZip(m_bundle.Path() + "/bundle.zip", "bundled.bin", "from the bundle");
        // The bundle path is set on the class, not on an object, so it would outlive this test.
        // TearDown resets it, otherwise later tests would still search this fixture's archive. The
        // archive is complete before its path is announced.
        Common::ResourceFile::SetBundlePath(m_bundle.Path() + "/bundle.zip");
    }
    void TearDown() override
    {
        Common::ResourceFile::SetBundlePath(std::string());
        PackageFixture::TearDown();
    }
    // The name may hold subfolders: "tools/helper.bin" first creates "tools", because writing the
    // file alone would not.
    void PutBesideBuilder(const std::string& name, const std::string& bytes)
    {
        std::filesystem::path path(m_builder.Path() + "/" + name);
        std::filesystem::create_directories(path.parent_path());
        WriteFile(path.string(), bytes);
    }

    // Files put here are found only once a test has set "ExePath"; until then the folder takes no
    // part in the search.
    CommonTesting::TempDir m_builder;
    CommonTesting::TempDir m_bundle;
};

// The content of each file names the place it lies in, so a hit in the wrong place shows up as a
// wrong text and not merely as an open file. "bundled.bin" exists in two places on purpose, to
// prove which one wins.
TEST_F(PackageFileSearch, EachPlaceInTurn)
{
    Put("bundled.bin", "from the folder");
    Put("prog.exe", "in the folder");
    Put("sub/leaf.bin", "in the split folder");
    Put("sub/only-here.txt", "x");
    PutBesideBuilder("tools/helper.bin", "beside the builder, whole name");
    PutBesideBuilder("other.bin", "beside the builder, last part");
    // The setting names a program file, but the test creates none: the search needs just the
    // folder part of this path.
    SetBuilderValue(u"ExePath", Common::Utf8ToWide(m_builder.Path()) + u"/mediabuilder.exe");

    struct Case {
        std::u16string name;
        std::string content;  // empty: not found
    };
    // Backslashes count as separators and "." and ".." are resolved before the lookup:
    // "./sub/../prog.exe" comes down to "prog.exe". For "sub/other.bin" the package has "sub" but
    // not the file, so "other.bin" is what is looked for beside the builder.
    const Case cases[] = {
        {u"bundled.bin", "from the bundle"},  // the bundle comes first
        {u"prog.exe", "in the folder"},
        {u"sub/leaf.bin", "in the split folder"},
        {u"sub\\leaf.bin", "in the split folder"},
        {u"./sub/../prog.exe", "in the folder"},
        // No folder "tools" in the package: the whole name beside the builder.
        {u"tools/helper.bin", "beside the builder, whole name"},
        // The folder "sub" exists: only the last part beside the builder.
        {u"sub/other.bin", "beside the builder, last part"},
        {u"missing.bin", ""},
        {u"", ""},
    };
    for (const Case& c : cases) {
        std::string name = Common::WideToUtf8(c.name);
        try {
            Builder::FilePtr file = Builder::OpenPackageFile(c.name, m_directory.get());
            ASSERT_TRUE(file) << name;
            EXPECT_EQ(ReadAll(*file), c.content) << name;
        } catch (const Common::Error& e) {
            // A row with content must not raise, so an exception is accepted here only when the
            // expected content is empty.
            EXPECT_TRUE(c.content.empty()) << name << " " << e.NarrowText();
            EXPECT_EQ(e.Code(), 0x40011u) << name;
            EXPECT_EQ(e.Text(), u"Указанный файл не существует.") << name;
            std::u16string named;
            // The error carries the name as the caller passed it, before separators or dots are
            // treated. The parameter is present for the empty name too.
            EXPECT_TRUE(e.GetStringParameter("name", named));
            EXPECT_EQ(named, c.name);
        }
    }
}

TEST_F(PackageFileSearch, WithoutTheBuilderSettingTheSearchEndsInThePackage)
{
    // The file is really there, so the not-found code below comes from the missing "ExePath" and
    // not from a missing file.
    PutBesideBuilder("other.bin", "x");
    EXPECT_EQ(CommonTesting::CodeOf([&] { Builder::OpenPackageFile(u"other.bin", m_directory.get()); }), 0x40011u);
    // Without a package directory only the bundle and the builder's folder are asked.
    EXPECT_TRUE(Builder::OpenPackageFile(u"bundled.bin", nullptr));
    // The setting is made only now, because the first check needs it absent. The same name that
    // failed above is found from here on, even with a null package directory.
    SetBuilderValue(u"ExePath", Common::Utf8ToWide(m_builder.Path()) + u"/mediabuilder.exe");
    EXPECT_TRUE(Builder::OpenPackageFile(u"other.bin", nullptr));
}

// Product files name files of their package; nothing outside it, wherever it is looked for.
TEST_F(PackageFileSearch, NamesThatLeaveThePackageAreRefused)
{
    Put("inside.txt", "x");
    // The target exists one level above the packages folder, so a refusal cannot be confused with
    // a file that is simply absent. The process id keeps test runs in parallel from sharing the
    // name.
    WriteFile(m_packages.Path() + "/../outside-" + std::to_string(::getpid()), "secret");
    // Several refused names end in "x". With this file beside the builder, the lookup by last part
    // would find it if names were checked after the search instead of before.
    PutBesideBuilder("x", "x");
    SetBuilderValue(u"ExePath", Common::Utf8ToWide(m_builder.Path()) + u"/mediabuilder.exe");
    // What counts is the depth while walking the name: "a/../../x" goes to 1, back to 0 and then
    // to -1, which is outside. Absolute names and drive letters are refused with either separator,
    // and "c:x" even without one.
    const std::u16string refused[] = {
        u"../outside-" + Common::WidenAscii(std::to_string(::getpid())),
        u"/etc/passwd",
        u"\\etc\\passwd",
        u"C:\\x",
        u"c:x",
        u"a/../../x",
        u"..",
        u"sub\\..\\..\\x",
    };
    for (const std::u16string& name : refused) {
        try {
            Builder::OpenPackageFile(name, m_directory.get());
            ADD_FAILURE() << Common::WideToUtf8(name);
        } catch (const Common::Error& e) {
            // Refusal has a code of its own, 0x40007, apart from the 0x40011 of a file that is not
            // found; a search that merely came up empty would fail here.
            EXPECT_EQ(e.Code(), 0x40007u) << Common::WideToUtf8(name);
        }
    }
    // The file lies outside the packages folder, so it is removed by hand.
    std::filesystem::remove(m_packages.Path() + "/../outside-" + std::to_string(::getpid()));
    // These stay at depth 0 or more. "a/../inside.txt" goes down one and up one; "ab:" is two
    // letters and so no drive; "..x" and "x.." are ordinary names, since only a part that is
    // exactly ".." climbs.
    for (const char16_t* kept : {u"inside.txt", u"a/../inside.txt", u"ab:inside.txt", u"..x", u"x.."})
        EXPECT_TRUE(Builder::StaysInsideDirectory(kept)) << Common::WideToUtf8(kept);
}

// ---- DOS ------------------------------------------------------------------------------------

class Packages : public BuilderTesting::PackageFixture {};

// The default value makes the parameters document predictable: "user" ends up in it as
// "<user>backup</user>" without any test setting it.
const char kDosPackage[] = "<dosexe name='PROG.EXE'/>"
                           "<parameters-section><parameter name='user' type='TString' default='backup'/>"
                           "</parameters-section>";

TEST_F(Packages, DosProgramAndItsParametersFile)
{
    Put("PROG.EXE", "MZ program");
    auto c = Make<DosConfigurationImpl>(kDosPackage);
    MediumDouble medium;
    // The double plays both roles that PlaceFiles asks for, so everything placed and added is
    // recorded in one object.
    As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium);
    ASSERT_EQ(medium.added.size(), 2u);
    EXPECT_EQ(medium.added[0].path, u"/p1/PROG.EXE");
    EXPECT_EQ(medium.added[0].bytes, "MZ program");
    // The parameters file goes beside the program under the path the medium gave it:
    // "/p1/PROG.EXE" yields "/p1/PROG.etc", with no placement of its own.
    EXPECT_EQ(medium.added[1].path, u"/p1/PROG.etc");
    boost::shared_ptr<Common::MemoryFile> document =
        Builder::WriteParametersDocument(Object(c));
    EXPECT_EQ(medium.added[1].bytes, std::string(document->Data().begin(), document->Data().end()));
    // The comparison above uses the same writer on both sides, so a document lacking the parameter
    // would still pass it. This check pins the content itself.
    EXPECT_NE(medium.added[1].bytes.find("<user>backup</user>"), std::string::npos);

    MediumDouble bare;
    // A parameterless medium receives the program alone; the object is the same as before, so the
    // difference comes from the medium.
    bare.parameterless = true;
    As<Builder::ConfigurationPlacement>(c)->PlaceFiles(bare, bare);
    ASSERT_EQ(bare.added.size(), 1u);
    EXPECT_EQ(bare.added[0].path, u"/p1/PROG.EXE");
}

TEST_F(Packages, DosParametersFileNames)
{
    // Whatever follows the last dot of the whole text becomes "etc": "a.b.c" gives "a.b.etc".
    // Without a dot the whole text is replaced, so "PROG" gives "etc". Folders are not treated
    // apart: in "dir.x/prog" the last dot is the folder's, and the result is "dir.etc".
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"A:\\PROG.EXE", u"A:\\PROG.etc"}, {u"PROG", u"etc"},           {u"a.b.c", u"a.b.etc"},
        {u"PROG.", u"PROG.etc"},            {u"dir.x/prog", u"dir.etc"}, {u"", u"etc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Builder::DosParametersFileName(c.first), c.second) << Common::WideToUtf8(c.first);
}

TEST_F(Packages, AMissingProgramAddsNothing)
{
    auto c = Make<DosConfigurationImpl>(kDosPackage);
    MediumDouble medium;
    // PROG.EXE was never put into the package. The program is opened before anything is added, so
    // the parameters file does not reach the medium alone.
    EXPECT_EQ(CommonTesting::CodeOf([&] { As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium); }),
              0x40011u);
    EXPECT_TRUE(medium.added.empty());
    EXPECT_EQ(CommonTesting::CodeOf([&] { As<Builder::DosConfiguration>(c)->OpenDosExecutable(); }), 0x40011u);
}

// ---- Linux ----------------------------------------------------------------------------------

class LinuxPackages : public BuilderTesting::PackageFixture {
protected:
    void SetUp() override
    {
        PackageFixture::SetUp();
        // createDefault hands over a copy owned by the caller; it is kept so that TearDown can
        // give the process its zone back.
        m_savedZone.reset(icu::TimeZone::createDefault());
        // The RAM disk receives time zone files, so the zone is fixed to keep the tests
        // independent of the machine's own setting. ICU takes ownership of the object passed in.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
        // A RAM disk as the tools make one: cpio pads to 512-byte blocks, then gzip.
        Put("tree/init", "#!/bin/sh\n");
        // Running find inside "tree" makes the member names relative to the RAM disk's root. With
        // -n, gzip stores neither name nor time.
        TestShell::Result r = TestShell::Run("cd " + PackagePath("tree") +
                                             " && find . | timeout 60 cpio -o -H newc --quiet | gzip -n > " +
                                             PackagePath("initrd.gz"));
        ASSERT_EQ(r.status, 0) << r.output;
        // The image is kept in memory because one test overwrites initrd.gz in the package and
        // later writes it back.
        m_original = ReadFile(PackagePath("initrd.gz"));
        Put("linux", "kernel image");
    }
    void TearDown() override
    {
        // adoptDefault takes ownership, hence release(): if the pointer kept the zone as well, it
        // would be deleted twice.
        if (m_savedZone)
            icu::TimeZone::adoptDefault(m_savedZone.release());
        PackageFixture::TearDown();
    }

    // The uncompressed bytes of a gzip image.
    std::string Unzipped(const std::string& gzip)
    {
        TestShell::TempPath file("initrd.gz");
        file.Write(gzip);
        // The output is returned as the image's bytes, so messages of zcat must not be mixed into
        // it.
        TestShell::Result r = TestShell::Run("timeout 60 zcat " + file.Path(), TestShell::kErrorsDiscarded);
        EXPECT_EQ(r.status, 0);
        return r.output;
    }
    // The long listing cpio gives of the archive appended to the original image.
    std::string AppendedListing(const std::string& gzip)
    {
        std::string raw = Unzipped(gzip);
        // A newc archive starts on a 4-byte boundary, so the appended one begins at the original
        // length rounded up to 4. The image made in SetUp is padded to 512-byte blocks, a multiple
        // of 4, so nothing is added there.
        size_t start = BuilderTesting::Align4(Unzipped(m_original).size());
        EXPECT_LT(start, raw.size());
        TestShell::TempPath slice("appended.cpio");
        // The EXPECT above does not stop the function, and substr raises when the start lies past
        // the end; min turns that case into an empty slice.
        slice.Write(raw.substr(std::min(start, raw.size())));
        TestShell::Result r = TestShell::Run("timeout 60 cpio -itv --quiet < " + slice.Path());
        EXPECT_EQ(r.status, 0) << r.output;
        // A second reader of its own.
        TestShell::Result tar = TestShell::Run("timeout 60 bsdtar -tf " + slice.Path());
        EXPECT_EQ(tar.status, 0) << tar.output;
        EXPECT_NE(tar.output.find("etc/config\n"), std::string::npos) << tar.output;
        return r.output;
    }
    // Counts leftover copies by their ".tmp" extension. A folder that was never created counts as
    // zero, since directory_iterator would raise on it.
    size_t TempFiles() const
    {
        std::string folder = Common::WideToUtf8(Common::Resource::TempDirectory());
        size_t n = 0;
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                n += entry.path().extension() == ".tmp";
        return n;
    }

    std::unique_ptr<icu::TimeZone> m_savedZone;
    std::string m_original;
};

const char kLinuxPackage[] = "<kernel name='linux' target='boot/linux' value='root=/dev/ram0'/>"
                             "<initrd name='initrd.gz' target='boot/initrd'/>"
                             "<parameters-section><parameter name='password' type='TString' default='pw'/>"
                             "</parameters-section>";

TEST_F(LinuxPackages, TheInitrdIsExtendedThenTheKernelFollows)
{
    Put("extra.conf", "extra file\n");
    // In a "file" element "src" is the name within the package and the text is the path inside the
    // RAM disk: extra.conf arrives as etc/extra.conf.
    auto c = Make<LinuxConfigurationImpl>(
        "<kernel name='linux' target='boot/linux' value='root=/dev/ram0'/>"
        "<initrd name='initrd.gz' target='boot/initrd'><ramdisk_files><file src='extra.conf'>etc/extra.conf</file>"
        "</ramdisk_files></initrd>"
        "<parameters-section><parameter name='password' type='TString' default='pw'/></parameters-section>");
    MediumDouble medium;
    As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium);
    // The initrd is placed and added completely before the kernel is placed, although the package
    // names the kernel first. The numbers 1 and 2 follow that order and appear again in the paths.
    EXPECT_EQ(medium.calls, (std::vector<std::string>{"PlaceTargetFile initrd.gz boot/initrd 1",
                                                      "AddFile /t1/initrd.gz>boot/initrd",
                                                      "PlaceTargetFile linux boot/linux 2",
                                                      "AddFile /t2/linux>boot/linux"}));
    ASSERT_EQ(medium.added.size(), 2u);
    EXPECT_EQ(medium.added[1].bytes, "kernel image");

    // The original image, then the appended archive in the same gzip stream.
    const std::string& placed = medium.added[0].bytes;
    std::string original = Unzipped(m_original);
    std::string raw = Unzipped(placed);
    ASSERT_GT(raw.size(), original.size());
    // The original content must come through byte for byte at the front; additions may only follow
    // it.
    EXPECT_EQ(raw.substr(0, original.size()), original);
    std::string listing = AppendedListing(placed);
    for (const char* name : {" etc/config\n", " etc/TZ\n", " etc/localtime -> ", " etc/extra.conf\n"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    // The parameters document, with its credential, is for root only.
    EXPECT_NE(listing.find("-rw-------"), std::string::npos) << listing;

    // The whole uncompressed stream is parsed, original and appended archive together. If both
    // held an etc/config, the loop below would keep the later one.
    BuilderTesting::NewcStream stream = BuilderTesting::ReadNewcStream(raw);
    EXPECT_EQ(stream.error, "");
    std::string config;
    for (const auto& archive : stream.archives)
        for (const auto& member : archive)
            if (member.name == "etc/config")
                config = member.data;
    boost::shared_ptr<Common::MemoryFile> document = Builder::WriteParametersDocument(Object(c));
    EXPECT_EQ(config, std::string(document->Data().begin(), document->Data().end()));
    // The copy was a temporary file of the agent's own folder, gone with the placed file.
    EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(LinuxPackages, AParameterlessMediumGetsTheInitrdAsItIs)
{
    auto c = Make<LinuxConfigurationImpl>(kLinuxPackage);
    MediumDouble medium;
    medium.parameterless = true;
    As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium);
    ASSERT_EQ(medium.added.size(), 2u);
    // The comparison is on the compressed bytes, so even unpacking and repacking the same content
    // would fail it.
    EXPECT_EQ(medium.added[0].bytes, m_original);
}

// The 64-bit images when there is no "kernel"; with both, the 32-bit ones alone count.
TEST_F(LinuxPackages, TheVariantFollowsTheKernelElement)
{
    Put("linux64", "64-bit kernel");
    auto both = Make<LinuxConfigurationImpl>(std::string(kLinuxPackage) +
                                             "<kernel64 name='linux64' value='x'/><initrd64 name='initrd.gz'/>");
    // The "kernel" element decides the variant. With it present the 64-bit getters answer empty
    // values and empty references and do not raise, although the package names a 64-bit kernel
    // that exists.
    EXPECT_FALSE(both->Is64());
    auto linux = As<Builder::LinuxConfiguration>(both);
    EXPECT_EQ(linux->GetKernelArguments(), "root=/dev/ram0");
    EXPECT_EQ(linux->GetKernel64Arguments(), "");
    EXPECT_FALSE(linux->OpenKernel64());
    EXPECT_FALSE(linux->OpenInitrd64());
    EXPECT_EQ(ReadAll(*linux->OpenKernel()), "kernel image");

    // The initrd stands under the 32-bit element name on purpose: the variant is 64-bit because
    // "kernel" is absent, and an "initrd" does not change that.
    auto only64 = Make<LinuxConfigurationImpl>("<kernel64 name='linux64' value='quiet64'/><initrd name='initrd.gz'/>");
    EXPECT_TRUE(only64->Is64());
    auto linux64 = As<Builder::LinuxConfiguration>(only64);
    EXPECT_EQ(linux64->GetKernel64Arguments(), "quiet64");
    EXPECT_FALSE(linux64->OpenInitrd());  // "initrd" belongs to the 32-bit variant
    EXPECT_EQ(ReadAll(*linux64->OpenKernel64()), "64-bit kernel");
}

// A package without an initrd or kernel name has no file to hand over: nothing is placed.
TEST_F(LinuxPackages, MissingImageNamesAreRefusedBeforeAnythingIsPlaced)
{
    for (const char* package : {"<kernel name='linux'/>", "<kernel name=''/><initrd name='initrd.gz'/>",
                                "<kernel64 name='linux'/><initrd64 name=''/>"}) {
        auto c = Make<LinuxConfigurationImpl>(package);
        MediumDouble medium;
        EXPECT_EQ(CommonTesting::CodeOf([&] { As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium); }),
                  0x40011u)
            << package;
        // The call log is checked, not just the added files: the medium must not even have been
        // asked for a path.
        EXPECT_TRUE(medium.calls.empty()) << package;
    }
}

TEST_F(LinuxPackages, AFailedAppendPlacesNothingAndLeavesNoCopy)
{
    // This replaces the good image with bytes that cannot be unpacked, so the failure happens
    // while the copy is being extended and not when the file is opened.
    Put("initrd.gz", "not a gzip image");
    auto c = Make<LinuxConfigurationImpl>(kLinuxPackage);
    MediumDouble medium;
    try {
        As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x4000du);
        EXPECT_TRUE(e.Text().empty());
    }
    // The kernel is missing as well: it comes after the initrd, so a failure there leaves the
    // medium untouched.
    EXPECT_TRUE(medium.added.empty());
    EXPECT_EQ(TempFiles(), 0u);

    // A RAM-disk file that cannot be opened stops before the copy is made.
    Put("initrd.gz", m_original);
    auto broken = Make<LinuxConfigurationImpl>(
        "<kernel name='linux'/><initrd name='initrd.gz'><ramdisk_files><file src='nowhere'>etc/x</file>"
        "</ramdisk_files></initrd>");
    // The code 0x180011 differs from the 0x40011 of a missing package file, so callers can tell a
    // RAM-disk file that failed from a missing image. The medium is the one used above and must
    // still be empty.
    EXPECT_EQ(CommonTesting::CodeOf([&] { As<Builder::ConfigurationPlacement>(broken)->PlaceFiles(medium, medium); }),
              0x180011u);
    EXPECT_TRUE(medium.added.empty());
}

TEST_F(LinuxPackages, TheBootActionOfA64BitPackage)
{
    MediumDouble medium;
    auto only32 = Make<LinuxConfigurationImpl>(kLinuxPackage);
    As<Builder::ConfigurationPlacement>(only32)->GetLoaderMenuText(medium, medium);
    // A 32-bit package has no boot action even after its menu text was made. A 64-bit one without
    // an initrd has none either, as the next check shows.
    EXPECT_FALSE(As<Builder::ConfigurationPlacement>(only32)->GetBootAction());
    auto noInitrd = Make<LinuxConfigurationImpl>("<kernel64 name='linux64'/>");
    EXPECT_FALSE(As<Builder::ConfigurationPlacement>(noInitrd)->GetBootAction());

    auto c = Make<LinuxConfigurationImpl>("<kernel64 name='linux64' target='k' value='ro'/>"
                                          "<initrd64 name='initrd.gz' target='i'/>");
    auto placement = As<Builder::ConfigurationPlacement>(c);
    // Before any menu text the paths are empty.
    boost::shared_ptr<Builder::Action> before = placement->GetBootAction();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->Tag()->find_child("Kernel")->get_wide_attribute("Path"), u"");
    // The boot action takes its paths from this call: the object remembers where the menu text
    // placed the images. Code that asks for the action first gets one with empty paths, not an
    // error.
    placement->GetLoaderMenuText(medium, medium);
    boost::shared_ptr<Builder::Action> action = placement->GetBootAction();
    ASSERT_TRUE(action);
    const xml_parser::tag* kernel = action->Tag()->find_child("Kernel");
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->get_wide_attribute("Path"), u"/t2/linux64>k");
    // The package's value is "ro"; the action adds " quiet" behind it.
    EXPECT_EQ(kernel->get_attribute("Arguments"), "ro quiet");
    ASSERT_TRUE(action->Tag()->find_child("Ramdisk"));
    EXPECT_EQ(action->Tag()->find_child("Ramdisk")->get_wide_attribute("Path"), u"/t1/initrd.gz>i");
    EXPECT_FALSE(action->Tag()->find_child("GPT"));
}

TEST_F(LinuxPackages, KernelParameters)
{
    struct Case {
        const char* arguments;
        const char* parameters;
        const char* expected;
    };
    // Tokens for "product" and "media_for" are cut from the parameters and their values replace
    // those in the arguments. What remains follows after one blank. In the first row "product=new
    // lang=en" leaves " lang=en", whose own blank plus the joining one make two. Empty parameters
    // still leave the joining blank at the end.
    const Case cases[] = {
        {"root=/dev/ram0 product=old media_for=x", "product=new lang=en", "root=/dev/ram0 product=new media_for=x  lang=en"},
        {"product=old media_for=x", "media_for=y product=p", "product=p media_for=y  "},
        // A token whose key the arguments lack is dropped.
        {"root=/dev/ram0", "product=new lang=en", "root=/dev/ram0  lang=en"},
        {"root=/dev/ram0", "", "root=/dev/ram0 "},
        // A key counts only at the start or after a blank, in either text.
        {"product=old", "xproduct=a", "product=old xproduct=a"},
        {"xproduct=old product=old", "product=new", "xproduct=old product=new "},
        {"xproduct=old", "product=new", "xproduct=old "},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Builder::EditKernelArguments(k.arguments, k.parameters), k.expected) << k.arguments << " | " << k.parameters;

    // Through the package: the arguments of its own variant change.
    auto c = Make<LinuxConfigurationImpl>("<kernel64 name='k' value='product=old'/><initrd64 name='i'/>");
    Processor::Cast<Builder::KernelParametersSetter>(As<Builder::ConfigurationPlacement>(c))
        ->SetKernelParameters("product=new");
    // The new value replaced the old one and nothing remained of the parameters, so the joining
    // blank ends the line.
    EXPECT_EQ(As<Builder::LinuxConfiguration>(c)->GetKernel64Arguments(), "product=new ");
}

// ---- PXE ------------------------------------------------------------------------------------

const char kPxePackage[] = "<pxeboot name='pxe.0' target='boot/pxe.0'><directory>"
                           "<file target='cfg/a'>a.cfg</file><other>ignored</other><file>b.cfg</file>"
                           "</directory></pxeboot><directory><file>outside.cfg</file></directory>";

TEST_F(Packages, PxeLoaderThenItsFilesInOrder)
{
    Put("pxe.0", "loader");
    Put("a.cfg", "A");
    Put("b.cfg", "B");
    auto c = Make<PXEConfigurationImpl>(kPxePackage);
    auto pxe = As<Builder::PXEConfiguration>(c);
    Builder::PXEFile loader = pxe->GetLoaderFile();
    EXPECT_EQ(loader.Target, u"boot/pxe.0");
    // Only "file" elements in the directory inside "pxeboot" count: "other" is skipped, and so is
    // the second directory beside "pxeboot" with its outside.cfg.
    std::vector<Builder::PXEFile> files = pxe->GetFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Target, u"cfg/a");
    EXPECT_EQ(files[1].Name, u"b.cfg");
    EXPECT_EQ(files[1].Target, u"b.cfg");  // no target: the name

    MediumDouble medium;
    As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium);
    // The loader goes through PlaceFile although it has a target, while the directory's files go
    // through PlaceTargetFile. Numbering runs on across both, from 1 to 3.
    EXPECT_EQ(medium.calls, (std::vector<std::string>{"PlaceFile pxe.0 1", "AddFile /p1/pxe.0",
                                                      "PlaceTargetFile a.cfg cfg/a 2", "AddFile /t2/a.cfg>cfg/a",
                                                      "PlaceTargetFile b.cfg b.cfg 3", "AddFile /t3/b.cfg>b.cfg"}));
    ASSERT_EQ(medium.added.size(), 3u);
    EXPECT_EQ(medium.added[0].bytes, "loader");
    EXPECT_EQ(medium.added[2].bytes, "B");
}

// The directory's files are all opened before the first of them is added.
TEST_F(Packages, AMissingPxeFileAddsNoneOfTheDirectory)
{
    Put("pxe.0", "loader");
    Put("a.cfg", "A");
    auto c = Make<PXEConfigurationImpl>(kPxePackage);
    MediumDouble medium;
    EXPECT_EQ(CommonTesting::CodeOf([&] { As<Builder::ConfigurationPlacement>(c)->PlaceFiles(medium, medium); }),
              0x40011u);
    // b.cfg is the missing one. The loader was added before the directory was looked at, so it
    // stays on the medium; a.cfg exists but is not added.
    ASSERT_EQ(medium.added.size(), 1u);
    EXPECT_EQ(medium.added[0].path, u"/p1/pxe.0");
}

TEST_F(Packages, PxeTargetDefaultsToTheName)
{
    // An empty target attribute counts like an absent one. GetFiles answers an empty list without
    // a directory element, and it does so before the loader file exists.
    auto c = Make<PXEConfigurationImpl>("<pxeboot name='pxe.0' target=''/>");
    EXPECT_EQ(As<Builder::PXEConfiguration>(c)->GetFiles().size(), 0u);
    Put("pxe.0", "x");
    EXPECT_EQ(As<Builder::PXEConfiguration>(c)->GetLoaderFile().Target, u"pxe.0");
}

// ---- what the object answers, and the setup document ------------------------------------------

TEST_F(Packages, EachKindAnswersItsOwnInterfaces)
{
    auto dos = Make<DosConfigurationImpl>(kDosPackage);
    auto linux = Make<LinuxConfigurationImpl>(kLinuxPackage);
    auto pxe = Make<PXEConfigurationImpl>(kPxePackage);
    EXPECT_TRUE(As<Builder::DosConfiguration>(dos));
    EXPECT_FALSE(As<Builder::LinuxConfiguration>(dos));
    EXPECT_FALSE(As<Builder::KernelParametersSetter>(dos));
    EXPECT_TRUE(As<Builder::LinuxConfiguration>(linux));
    EXPECT_TRUE(As<Builder::KernelParametersSetter>(linux));
    EXPECT_FALSE(As<Builder::PXEConfiguration>(linux));
    EXPECT_TRUE(As<Builder::PXEConfiguration>(pxe));
    EXPECT_FALSE(As<Builder::DosConfiguration>(pxe));
    for (const Processor::AutoRef<Processor::Interface>& object :
         {Object(dos), Object(linux), Object(pxe)}) {
        auto placement = Processor::Cast<Builder::ConfigurationPlacement>(object);
        ASSERT_TRUE(placement);
        EXPECT_TRUE(Processor::Cast<Builder::DisplayableConfiguration>(object));
        EXPECT_TRUE(Processor::Cast<Builder::ProductsSetupDetails>(object));
        EXPECT_TRUE(Processor::Cast<Builder::Sortable>(object));
        // Every interface leads back to the one object.
        EXPECT_EQ(Processor::Cast<Builder::Configuration>(placement).Get(),
                  Processor::Cast<Builder::Configuration>(object).Get());
        // Without a "bootable_title" the title falls back to the plain title of the configuration;
        // the package at the end of this test shows the override.
        EXPECT_EQ(placement->GetTitle().ToWide(), u"T");
        EXPECT_EQ(placement->GetSplashName().ToWide(), u"splash.png");
        EXPECT_TRUE(placement->GetReservedText().IsEmpty());
        placement->Reserved();
    }
    auto titled = Make<DosConfigurationImpl>("<dosexe name='x'/><bootable_title>Boot me</bootable_title>"
                                             "<icon size='0' name='tool.png'/>");
    EXPECT_EQ(As<Builder::ConfigurationPlacement>(titled)->GetTitle().ToWide(), u"Boot me");
    EXPECT_EQ(As<Builder::ConfigurationPlacement>(titled)->GetIconName().ToWide(), u"tool.png");
}

TEST_F(Packages, SetupElementsOfEachKind)
{
    enum Kind { kDos, kLinux, kPxe };
    // Make returns a different type for each kind, and the conditional operator needs one common
    // type, so each result is wrapped by Object first.
    auto writeSetup = [this](Kind kind, const std::string& package, xml_parser::tag& root, MediumDouble& medium) {
        Processor::AutoRef<Processor::Interface> object =
            kind == kDos     ? Object(Make<DosConfigurationImpl>(package))
            : kind == kLinux ? Object(Make<LinuxConfigurationImpl>(package))
                             : Object(Make<PXEConfigurationImpl>(package));
        Processor::Cast<Builder::ProductsSetupDetails>(object)->WriteSetup(medium, medium, root);
    };
    struct Case {
        Kind kind;
        std::string package;
        std::string expected;  // the package's part, after the displayable part
    };
    // Paths are the medium's prefix followed by the placed path, "M:" and "/p1/k". A missing
    // kernel value is left out, while a missing PXE target is filled with the name. The ">" that
    // the double puts into target paths comes out escaped as "&gt;".
    const Case cases[] = {
        {kDos, "<dosexe name='PROG.EXE'/>", "<dosexe name=\"M:/p1/PROG.EXE\"/>"},
        {kLinux, "<kernel name='k' value='ro'/><initrd name='i'/>",
         "<kernel name=\"M:/p1/k\" value=\"ro\"/><initrd name=\"M:/p2/i\"/>"},
        {kLinux, "<kernel64 name='k'/><initrd64 name='i'/>", "<kernel64 name=\"M:/p1/k\"/><initrd64 name=\"M:/p2/i\"/>"},
        {kPxe, "<pxeboot name='l' target='t'/>", "<pxeboot name=\"M:/p1/l\" target=\"t\"/>"},
        {kPxe, "<pxeboot name='l'><directory><file target='x'>f</file><file>g</file></directory></pxeboot>",
         "<pxeboot name=\"M:/p1/l\" target=\"l\"><directory><file target=\"x\">M:/t2/f&gt;x</file>"
         "<file target=\"g\">M:/t3/g&gt;g</file></directory></pxeboot>"},
    };
    const std::string common = "<language/><version/><title>T</title><description>D</description>"
                               "<guid>{00000000-0000-0000-0000-000000000001}</guid><statustext>status</statustext>";
    for (const Case& k : cases) {
        // Root and medium are new for each case, so numbering starts at 1 again and no earlier
        // element is left in the text.
        xml_parser::tag root("setup");
        MediumDouble medium;
        medium.prefixes = {u"M:"};
        writeSetup(k.kind, k.package, root, medium);
        std::string text;
        ASSERT_TRUE(xml_parser::write(root, text, xml_parser::write_no_declaration).IsSuccess());
        // The icon element without images comes last in the displayable part.
        size_t icon = text.find("<icon ");
        ASSERT_NE(icon, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, icon), "<setup><configuration>" + common) << k.package;
        // The icon element is stepped over, not compared; the 2 is the length of its closing "/>".
        size_t end = text.find("/>", icon) + 2;
        EXPECT_EQ(text.substr(end), k.expected + "</configuration></setup>\r\n") << k.package;
        EXPECT_EQ(TestShell::XmlLint(text).status, 0) << text;
    }

    // A hidden configuration writes nothing.
    xml_parser::tag root("setup");
    MediumDouble medium;
    writeSetup(kDos, "<dosexe name='P'/><hidden/>", root, medium);
    // Not even an empty "configuration" element may be left in the caller's document.
    EXPECT_EQ(root.child_count(), 0u);
}

}  // namespace
