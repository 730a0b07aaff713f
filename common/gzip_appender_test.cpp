#include "common/gzip_appender.h"

#include "common/disk_file.h"
#include "common/memory_file.h"
#include "common/testing/test_shell.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::DiskFile;
using Common::Error;
using Common::MemoryFile;

// Content that compresses, but not to nothing.
std::string Content(size_t size, unsigned seed)
{
    std::string s;
    s.reserve(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(i % 97 < 60 ? 'a' + (i % 26) : static_cast<char>(x >> 24)));
    }
    return s;
}

// A gzip image made by the gzip tool itself.
std::string GzipImage(const std::string& content)
{
    TestShell::TempPath raw("image.raw");
    raw.Write(content);
    TestShell::TempPath gz("image.gz");
    TestShell::Result r = TestShell::Run("gzip -c -n " + raw.Path() + " > " + gz.Path());
    EXPECT_EQ(r.status, 0) << r.output;
    return gz.Read();
}

boost::shared_ptr<MemoryFile> Memory(const std::string& s)
{
    return boost::shared_ptr<MemoryFile>(new MemoryFile(std::vector<uint8_t>(s.begin(), s.end())));
}

// What gzip says of the output: whether it tests clean, and the content it unpacks.
struct Verdict {
    bool valid;
    std::string content;
};

Verdict Check(const std::string& output)
{
    TestShell::TempPath gz("out.gz");
    gz.Write(output);
    TestShell::Result t = TestShell::Run("gzip -t " + gz.Path());
    TestShell::TempPath raw("out.raw");
    TestShell::Result d = TestShell::Run("gzip -dc " + gz.Path() + " > " + raw.Path());
    return Verdict{t.status == 0 && d.status == 0, raw.Read()};
}

std::string Taken(MemoryFile& f) { return std::string(f.Data().begin(), f.Data().end()); }

TEST(GzipAppender, OutputIsOneGzipStreamOfTheImageThenTheTail)
{
    struct Case {
        const char* what;
        std::string content;
        std::string image;
        int level;
    };
    const std::string big = Content(300000, 1);
    const std::vector<Case> cases = {
        {"small, default level", "cpio archive bytes\n", GzipImage("cpio archive bytes\n"), -1},
        {"large, level 9", big, GzipImage(big), 9},
        {"stored, level 0", Content(1000, 2), GzipImage(Content(1000, 2)), 0},
        {"empty image content", "", GzipImage(""), 6},
        // gzip reads concatenated members as one content; so must the appender.
        {"two members", "first part|second part", GzipImage("first part|") + GzipImage("second part"), -1},
        {"zero padding after the image", "padded", GzipImage("padded") + std::string(512, '\0'), -1},
    };
    const std::string tail = "TRAILER" + Content(70000, 3);
    for (const Case& c : cases) {
        boost::shared_ptr<MemoryFile> out = MemoryFile::Create();
        {
            GzipAppender appender(Memory(c.image), out, c.level);
            appender.write_checked(tail.data(), 7);
            appender.write_checked(tail.data() + 7, tail.size() - 7);
            appender.flush();
            EXPECT_FALSE(appender.HasError()) << c.what;
            EXPECT_EQ(appender.BytesIn(), c.content.size() + tail.size()) << c.what;
        }
        Verdict v = Check(Taken(*out));
        EXPECT_TRUE(v.valid) << c.what;
        EXPECT_TRUE(v.content == c.content + tail) << c.what << ": " << v.content.size() << " bytes";
    }
}

TEST(GzipAppender, WorksOnDiskFiles)
{
    TestShell::TempPath image("disk.gz");
    image.Write(GzipImage("on disk\n"));
    TestShell::TempPath output("disk_out.gz");
    Error e;
    boost::shared_ptr<DiskFile> in = DiskFile::Open(image.Path(), Platform::kFileRead, Platform::kOpenExisting, e);
    boost::shared_ptr<DiskFile> out = DiskFile::Open(output.Path(), Platform::kFileReadWrite, Platform::kCreateAlways, e);
    ASSERT_TRUE(in && out);
    {
        GzipAppender appender(in, out);
        appender.write_checked("appended\n", 9);
        appender.flush();
        EXPECT_FALSE(appender.HasError());
    }
    Verdict v = Check(output.Read());
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.content, "on disk\nappended\n");
}

TEST(GzipAppender, BrokenImagesAreRefused)
{
    std::string good = GzipImage(Content(5000, 4));
    std::string badCrc = good;
    badCrc[badCrc.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not gzip", "plain text, no magic"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"trailer missing", good.substr(0, good.size() - 4)},
        {"wrong checksum", badCrc},
        {"garbage after the member", good + "junk"},
        {"garbage after padding", good + std::string(4, '\0') + "x"},
    };
    for (const auto& c : cases) {
        boost::shared_ptr<MemoryFile> out = MemoryFile::Create();
        try {
            GzipAppender appender(Memory(c.second), out);
            ADD_FAILURE() << c.first << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.Code(), 0x4000du) << c.first;
        }
        // What was written of a broken image is not completed into a valid gzip file.
        if (!out->Data().empty()) {
            EXPECT_FALSE(Check(Taken(*out)).valid) << c.first;
        }
    }
    // A read failure of the image is thrown as it is.
    boost::shared_ptr<MemoryFile> failing = Memory(good);
    Error readError(5, 0x40005, "read failed");
    failing->SetError(readError);
    try {
        GzipAppender appender(failing, MemoryFile::Create());
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e, readError);
    }
}

TEST(GzipOutputFile, FlushCompletesTheStreamAndLaterWritesStartAMember)
{
    boost::shared_ptr<MemoryFile> empty = MemoryFile::Create();
    {
        GzipOutputFile gz(empty);
        gz.flush();
    }
    Verdict v = Check(Taken(*empty));
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.content, "");

    boost::shared_ptr<MemoryFile> two = MemoryFile::Create();
    {
        GzipOutputFile gz(two, 1);
        gz.write_checked("one,", 4);
        gz.flush();
        gz.write_checked("two", 3);
        gz.flush();
        gz.flush();  // nothing more to complete
    }
    v = Check(Taken(*two));
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.content, "one,two");

    // An unfinished stream is completed when the file goes.
    boost::shared_ptr<MemoryFile> unflushed = MemoryFile::Create();
    {
        GzipOutputFile gz(unflushed);
        gz.write_checked("late", 4);
    }
    v = Check(Taken(*unflushed));
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.content, "late");
}

TEST(GzipOutputFile, OutputFailuresAndBadLevelsAreRecorded)
{
    boost::shared_ptr<MemoryFile> small(new MemoryFile(8));
    GzipOutputFile gz(small);
    std::string data = Content(100000, 5);
    gz.write(data.data(), data.size());
    gz.flush();
    EXPECT_EQ(gz.GetErrorState().Code(), 0x40004u);
    EXPECT_EQ(gz.write("x", 1), 0u);

    GzipOutputFile badLevel(MemoryFile::Create(), 10);
    EXPECT_EQ(badLevel.GetErrorState().Code(), 0x40007u);
    EXPECT_THROW(GzipAppender(Memory(GzipImage("x")), MemoryFile::Create(), -2), Error);
}

}  // namespace
