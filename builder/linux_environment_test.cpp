#include "builder/linux_environment.h"

#include "builder/linux_time_zone.h"
#include "builder/testing/newc_reader.h"
#include "common/disk_file.h"
#include "common/memory_file.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/test_shell.h"
#include "common/time.h"
#include "platform/testing/default_zone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using BuilderTesting::Align4;
using BuilderTesting::NewcMember;
using BuilderTesting::NewcStream;
using BuilderTesting::ReadNewcStream;
using CommonTesting::ReadFile;
using CommonTesting::WriteFile;
using TestShell::Result;


const char kZone[] = "Europe/Berlin";
const char kLink[] = "/usr/share/zoneinfo/Europe/Berlin";
const char kParameters[] = "[credentials]\nuser=backup\npassword=not-for-everyone\n";

std::string Content(size_t size, unsigned seed)
{
    std::string s;
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
    }
    return s;
}

boost::shared_ptr<Common::MemoryFile> Memory(const std::string& s)
{
    return boost::shared_ptr<Common::MemoryFile>(new Common::MemoryFile(std::vector<uint8_t>(s.begin(), s.end())));
}

// One line of a long listing split at blanks: mode, links, user, group, size, month, day,
// time or year, name, and "->" with the target for a link.
std::map<std::string, std::vector<std::string>> Listing(const std::string& output)
{
    std::map<std::string, std::vector<std::string>> byName;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() >= 9)
            byName[w[8]] = w;
    }
    return byName;
}

class LinuxEnvironment : public PlatformTesting::DefaultZoneTest {
protected:
    void SetUp() override
    {
        DefaultZoneTest::SetUp();
        ASSERT_TRUE(m_dir.Make("ramdisk_env_"));
        UseZone(kZone);
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{977, u"Файл или папка уже существует."},
                                                  {984, u"Файл поврежден."},
                                                  {985, u"Произошла ошибка при создании файла."}})
                        .IsSuccess());
    }
    std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }

    // A RAM-disk image as the tools make one: a tree packed by cpio (which pads its output
    // to 512-byte blocks) and gzip, with `extraZeros` zero bytes after the cpio output.
    std::string MakeImage(size_t extraZeros)
    {
        std::filesystem::create_directories(Path("tree/bin"));
        std::filesystem::create_directories(Path("tree/etc"));
        WriteFile(Path("tree/bin/init"), "#!/bin/sh\nexec /bin/sh\n");
        WriteFile(Path("tree/etc/motd"), Content(1000, 1));
        Result r = TestShell::Run("cd " + Path("tree") + " && (find . | timeout 60 cpio -o -H newc --quiet; head -c " +
                       std::to_string(extraZeros) + " /dev/zero) | gzip -n > " + Path("image.gz"));
        EXPECT_EQ(r.status, 0) << r.output;
        Result raw = TestShell::Run("timeout 60 gzip -dc " + Path("image.gz") + " > " + Path("image.raw"));
        EXPECT_EQ(raw.status, 0) << raw.output;
        return ReadFile(Path("image.raw"));
    }

    boost::shared_ptr<Common::DiskFile> Open(const std::string& name, unsigned access,
                                            Platform::FileDisposition disposition)
    {
        Common::Error error;
        boost::shared_ptr<Common::DiskFile> f = Common::DiskFile::Open(Path(name), access, disposition, error);
        EXPECT_TRUE(f) << name;
        return f;
    }

    Common::Error Append(const LinuxEx::RamdiskFileList& files, int level = -1)
    {
        boost::shared_ptr<Common::DiskFile> image = Open("image.gz", Platform::kFileRead, Platform::kOpenExisting);
        boost::shared_ptr<Common::DiskFile> out =
            Open("out.gz", Platform::kFileReadWrite, Platform::kCreateAlways);
        return LinuxEx::AppendLinuxEnvironment(out, image, files, level);
    }

    // The uncompressed output.
    std::string Unpacked()
    {
        Result r = TestShell::Run("timeout 60 gzip -dc " + Path("out.gz") + " > " + Path("out.raw"));
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadFile(Path("out.raw"));
    }

    CommonTesting::TempDir m_dir;
};

TEST_F(LinuxEnvironment, ImageGetsTheTimeZoneAndTheFilesReadableByCpioAndBsdtar)
{
    for (size_t extraZeros : {0u, 1u, 3u}) {
        SCOPED_TRACE("zero bytes after the cpio output: " + std::to_string(extraZeros));
        const std::string original = MakeImage(extraZeros);
        ASSERT_EQ(original.size() % 4, extraZeros % 4);

        const std::string tool = Content(70000, 2);  // more than one copy chunk
        WriteFile(Path("tool.bin"), tool);
        LinuxEx::RamdiskFileList files = {
            {Memory(kParameters), "/etc/config"},
            {Open("tool.bin", Platform::kFileRead, Platform::kOpenExisting), "/usr/lib/agent/tool.bin"},
            {Memory(""), "var/empty"},
        };
        int64_t before = Common::Time::CurrentSeconds();
        Common::Error result = Append(files);
        int64_t after = Common::Time::CurrentSeconds();
        ASSERT_TRUE(result.IsSuccess()) << result.Code();

        Result test = TestShell::Run("timeout 60 gzip -t " + Path("out.gz"));
        EXPECT_EQ(test.status, 0) << test.output;
        Result head = TestShell::Run("timeout 60 gzip -dc " + Path("out.gz") + " | head -c " + std::to_string(original.size()) +
                          " | cmp - " + Path("image.raw"));
        EXPECT_EQ(head.status, 0) << head.output;

        const std::string stream = Unpacked();
        ASSERT_GT(stream.size(), original.size());
        const size_t start = Align4(original.size());
        EXPECT_EQ(stream.substr(0, original.size()), original);
        EXPECT_EQ(stream.substr(original.size(), start - original.size()), std::string(start - original.size(), '\0'));

        // The kernel's walk: both archives, each ended by its trailer.
        NewcStream walk = ReadNewcStream(stream);
        ASSERT_EQ(walk.error, "");
        ASSERT_EQ(walk.archives.size(), 2u);
        EXPECT_TRUE(walk.unfinished.empty());
        std::vector<std::string> names;
        for (const NewcMember& m : walk.archives[1]) {
            names.push_back(m.name);
            EXPECT_GE(int64_t{m.mtime}, before);
            EXPECT_LE(int64_t{m.mtime}, after);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"etc", "etc/TZ", "etc/config", "etc/localtime", "usr", "usr/lib",
                                                   "usr/lib/agent", "usr/lib/agent/tool.bin", "var", "var/empty"}));
        EXPECT_EQ(walk.archives[1].front().offset, start);

        WriteFile(Path("slice.cpio"), stream.substr(start));
        const std::string tz = std::string(LinuxEx::GetPosixTimeZone()) + "\n";
        for (const char* lister : {"timeout 60 cpio -itv --quiet < ", "timeout 60 bsdtar -tvf - < "}) {
            SCOPED_TRACE(lister);
            Result r = TestShell::Run(lister + Path("slice.cpio"), TestShell::kErrorsDiscarded);
            ASSERT_EQ(r.status, 0) << r.output;
            auto listed = Listing(r.output);
            ASSERT_EQ(listed.size(), names.size()) << r.output;
            EXPECT_EQ(listed["etc"][0], "drwxr-xr-x");
            EXPECT_EQ(listed["etc/TZ"][0], "-rwxr-xr-x");
            EXPECT_EQ(listed["etc/TZ"][4], std::to_string(tz.size()));
            EXPECT_EQ(listed["etc/config"][0], "-rw-------");
            EXPECT_EQ(listed["etc/config"][4], std::to_string(std::string(kParameters).size()));
            EXPECT_EQ(listed["etc/localtime"][0], "lrwxrwxrwx");
            ASSERT_EQ(listed["etc/localtime"].size(), 11u);
            EXPECT_EQ(listed["etc/localtime"][10], kLink);
            EXPECT_EQ(listed["usr/lib/agent/tool.bin"][4], std::to_string(tool.size()));
            EXPECT_EQ(listed["var/empty"][4], "0");
            // Owner and group 0: cpio shows the name, bsdtar the number the archive holds.
            for (const auto& l : listed) {
                EXPECT_TRUE(l.second[2] == "root" || l.second[2] == "0") << l.first << " " << l.second[2];
                EXPECT_TRUE(l.second[3] == "root" || l.second[3] == "0") << l.first << " " << l.second[3];
            }
        }

        // Unpacked by cpio, the files are what was given, byte for byte.
        const std::string into = Path("unpacked" + std::to_string(extraZeros));
        std::filesystem::create_directories(into);
        Result unpack = TestShell::Run("cd " + into + " && timeout 60 cpio -id --quiet < " + Path("slice.cpio"));
        ASSERT_EQ(unpack.status, 0) << unpack.output;
        EXPECT_EQ(ReadFile(into + "/etc/TZ"), tz);
        EXPECT_EQ(ReadFile(into + "/etc/config"), kParameters);
        EXPECT_TRUE(ReadFile(into + "/usr/lib/agent/tool.bin") == tool);
        EXPECT_EQ(ReadFile(into + "/var/empty"), "");
        EXPECT_EQ(std::filesystem::read_symlink(into + "/etc/localtime").string(), kLink);
        struct stat st {};
        ASSERT_EQ(::stat((into + "/etc/config").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(LinuxEnvironment, ListedFilesReplaceTheTimeZoneEntries)
{
    MakeImage(0);
    LinuxEx::RamdiskFileList files = {
        {Memory("UTC0\n"), "etc/TZ"},
        {Memory("a zone file"), "/etc/./localtime"},
    };
    ASSERT_TRUE(Append(files, 9).IsSuccess());
    NewcStream walk = ReadNewcStream(Unpacked());
    ASSERT_EQ(walk.error, "");
    ASSERT_EQ(walk.archives.size(), 2u);
    const std::vector<NewcMember>& added = walk.archives[1];
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[1].name, "etc/TZ");
    EXPECT_EQ(added[1].data, "UTC0\n");
    EXPECT_EQ(added[2].name, "etc/localtime");
    EXPECT_EQ(added[2].mode, 0100755u);
    EXPECT_EQ(added[2].data, "a zone file");
}

TEST_F(LinuxEnvironment, ZoneWithoutIdentifierGetsNoLink)
{
    UseZone("No/Such_Zone");
    MakeImage(0);
    ASSERT_TRUE(Append({}).IsSuccess());
    NewcStream walk = ReadNewcStream(Unpacked());
    ASSERT_EQ(walk.archives.size(), 2u);
    std::vector<std::string> names;
    for (const NewcMember& m : walk.archives[1])
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"etc", "etc/TZ"}));
}

// On failure the error comes back and the output is no gzip file a reader would take.
TEST_F(LinuxEnvironment, FailureLeavesNoImageThatLooksWhole)
{
    struct Case {
        const char* what;
        LinuxEx::RamdiskFileList files;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        // "etc" is a directory the time-zone entries need.
        {"a listed file named etc", {{Memory("not a directory"), "/etc"}}, 0x40013},
        {"a listed file without a name", {{Memory("x"), "/./"}}, 0x4000a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeImage(0);
        Common::Error result = Append(c.files);
        EXPECT_EQ(result.Code(), c.code);
        Result test = TestShell::Run("timeout 60 gzip -t " + Path("out.gz"));
        EXPECT_NE(test.status, 0) << "the output passes as a gzip file";
    }
}

TEST_F(LinuxEnvironment, DamagedImageIsRefused)
{
    WriteFile(Path("image.gz"), "this is no gzip file");
    EXPECT_EQ(Append({}).Code(), 0x4000du);
    MakeImage(0);
    std::string gz = ReadFile(Path("image.gz"));
    WriteFile(Path("image.gz"), gz.substr(0, gz.size() / 2));
    EXPECT_EQ(Append({}).Code(), 0x4000du);
}

}  // namespace
