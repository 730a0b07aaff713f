/*
 * Drives the archive writer through its public calls and checks the bytes that reach an in-memory
 * output. A test adds entries, calls Flush, and then either compares the raw bytes with a layout
 * written by hand or parses them with ReadNewcStream. Members followed by a trailer come back in
 * archives, members without one in unfinished. Apart from the test of the real clock, times come
 * from a clock given to the constructor, so headers are reproducible. Failures are compared as a
 * pair of error code and catalogue text number, which is why the fixture loads a catalogue first.
 */
#include "builder/ramdisk_appender_impl.h"

#include "builder/testing/newc_reader.h"
#include "common/memory_file.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/test_shell.h"
#include "common/time.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using BuilderTesting::NewcMember;
using BuilderTesting::NewcStream;
using BuilderTesting::ReadNewcStream;
using Common::MemoryFile;
using LinuxEx::RamdiskAppenderImpl;
using LinuxEx::RamdiskEntry;

// Goes into the mtime field digit for digit as 65A0B1C2, so the layouts below can spell it out;
// its letters also show that the hexadecimal is upper case.
constexpr uint32_t kTime = 0x65A0B1C2;

// Built by count, because a literal "\0" turned into a std::string would end at its first zero
// byte and give an empty string.
std::string Z(size_t n) { return std::string(n, '\0'); }

// Copies by iterators, so zero bytes inside headers and padding survive and the string has the
// full length of the output.
std::string Bytes(const MemoryFile& f) { return std::string(f.Data().begin(), f.Data().end()); }

// Returns a shared pointer because AddFile keeps the source until Flush reads it; the temporary at
// a call site would otherwise be gone by then.
boost::shared_ptr<MemoryFile> Memory(const std::string& s)
{
    return boost::shared_ptr<MemoryFile>(new MemoryFile(std::vector<uint8_t>(s.begin(), s.end())));
}

// The texts of the errors the appender raises, so that tests see which one came.
class Appender : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a catalogue
    // that did not load. Tests compare the numbers, not the wording, so a number must be listed
    // here before a test can expect it.
    void SetUp() override
    {
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{977, u"Файл или папка уже существует."},
                                                  {984, u"Файл поврежден."},
                                                  {985, u"Произошла ошибка при создании файла."},
                                                  {988, u"Нет места на диске."},
                                                  {1004, u"Недостаточно памяти для завершения операции."},
                                                  {1016, u"Произошла ошибка при записи файла."}})
                        .IsSuccess());
    }

    // The error `f` throws: its code and catalogue text number.
    static std::pair<uint32_t, uint32_t> Failure(const std::function<void()>& f)
    {
        // Only Common::Error is turned into a result; another exception type passes through and
        // gtest reports it as a failure of the test.
        try {
            f();
        } catch (const Common::Error& e) {
            uint32_t text = 0;
            e.CatalogueNumber(text);
            return {e.Code(), text};
        }
        // Nothing was thrown. The pair {0, 0} equals none of the expected pairs, so a missing
        // error fails the comparison.
        return {0, 0};
    }

    // Must stay declared before the appender: members are built in order and destroyed in reverse,
    // so the output outlives the appender that holds a bare pointer to it.
    MemoryFile out;
    RamdiskAppenderImpl appender{&out, [] { return kTime; }};
};

typedef std::pair<uint32_t, uint32_t> CodeAndText;

// Each member laid out by hand: header fields in order inode, mode, uid, gid, links, mtime,
// size, devmajor, devminor, rdevmajor, rdevminor, name size, check.
TEST_F(Appender, MembersAreLaidOutAsTheKernelReadsThem)
{
    struct Case {
        const char* what;
        std::function<void(RamdiskAppenderImpl&)> add;
        std::string bytes;
    };
    // Adjacent literals join into one before the first + is applied, so Z() adds zero bytes to the
    // whole header and name. The mode is type bits plus permission bits: 0x8000 with 0755 (0x1ED)
    // gives 81ED. The Z after a name holds its zero byte and the padding: "etc/config" has name
    // size 11 (0B), 110 + 11 = 121 goes up to 124, so there are 1 + 3 = 4 zero bytes.
    const std::vector<Case> cases = {
        {"one-character name: 112 bytes to the data",
         [](RamdiskAppenderImpl& a) { a.AddMemoryFile("a", "xyz", 3); },
         "070701" "00000000" "000081ED" "00000000" "00000000" "00000001" "65A0B1C2" "00000003"
         "00000000" "00000000" "00000000" "00000000" "00000002" "00000000" "a" + Z(1) + "xyz" + Z(1)},
        {"two-character name: padded to 116",
         [](RamdiskAppenderImpl& a) { a.AddMemoryFile("ab", "wxyz", 4); },
         "070701" "00000000" "000081ED" "00000000" "00000000" "00000001" "65A0B1C2" "00000004"
         "00000000" "00000000" "00000000" "00000000" "00000003" "00000000" "ab" + Z(4) + "wxyz"},
        {"empty file: no data, no data padding",
         [](RamdiskAppenderImpl& a) { a.AddMemoryFile("e", "", 0); },
         "070701" "00000000" "000081ED" "00000000" "00000000" "00000001" "65A0B1C2" "00000000"
         "00000000" "00000000" "00000000" "00000000" "00000002" "00000000" "e" + Z(1)},
        {"symbolic link: the target without a zero, padded",
         [](RamdiskAppenderImpl& a) { a.AddSymlink("target", "l"); },
         "070701" "00000000" "0000A1FF" "00000000" "00000000" "00000001" "65A0B1C2" "00000006"
         "00000000" "00000000" "00000000" "00000000" "00000002" "00000000" "l" + Z(1) + "target" + Z(2)},
        {"directory: two links",
         [](RamdiskAppenderImpl& a) { a.AddDirectory("/d/"); },
         "070701" "00000000" "000041ED" "00000000" "00000000" "00000002" "65A0B1C2" "00000000"
         "00000000" "00000000" "00000000" "00000000" "00000002" "00000000" "d" + Z(1)},
        {"block device",
         [](RamdiskAppenderImpl& a) { a.AddDevice("dev/sda", 8, 1, true); },
         "070701" "00000000" "000061A4" "00000000" "00000000" "00000001" "65A0B1C2" "00000000"
         "00000000" "00000000" "00000008" "00000001" "00000008" "00000000" "dev/sda" + Z(3)},
        {"character device, hexadecimal in upper case",
         [](RamdiskAppenderImpl& a) { a.AddDevice("tty", 0xABCD, 0xEF, false); },
         "070701" "00000000" "000021A4" "00000000" "00000000" "00000001" "65A0B1C2" "00000000"
         "00000000" "00000000" "0000ABCD" "000000EF" "00000004" "00000000" "tty" + Z(3)},
        {"file only root may read",
         [](RamdiskAppenderImpl& a) { a.AddFile("etc/config", Memory("k=v\n"), 0600); },
         "070701" "00000000" "00008180" "00000000" "00000000" "00000001" "65A0B1C2" "00000004"
         "00000000" "00000000" "00000000" "00000000" "0000000B" "00000000" "etc/config" + Z(4) + "k=v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile output;
        RamdiskAppenderImpl a(&output, [] { return kTime; });
        c.add(a);
        // No parents and no trailer, so the output is the one member alone, even for names such as
        // dev/sda that imply a directory.
        a.Flush(false, false);
        EXPECT_EQ(Bytes(output), c.bytes);
        EXPECT_EQ(output.Data().size() % 4, 0u);
        EXPECT_TRUE(a.Entries().empty());
    }
    // Checks the hand-written layouts themselves: 110 + 2 is already a multiple of 4, then 3 data
    // bytes and 1 of padding. The second has 110 + 3 = 113, padded to 116, and 4 data bytes that
    // need no padding.
    EXPECT_EQ(cases[0].bytes.size(), 112u + 4u);
    EXPECT_EQ(cases[1].bytes.size(), 116u + 4u);
}

TEST_F(Appender, TrailerIs124BytesAndEndsTheArchive)
{
    // The time field is zero although the fixture's clock returns kTime: the trailer is not
    // stamped. Its name takes 11 bytes with the zero byte, so 110 + 11 = 121 is padded to 124 by
    // the last three bytes of Z(4).
    const std::string trailer = "070701" "00000000" "00008000" "00000000" "00000000" "00000001" "00000000"
                                "00000000" "00000000" "00000000" "00000000" "00000000" "0000000B" "00000000"
                                "TRAILER!!!" + Z(4);
    ASSERT_EQ(trailer.size(), 124u);
    // With no entries held, a flush still writes a valid archive consisting of the trailer only.
    appender.Flush(false, true);
    EXPECT_EQ(Bytes(out), trailer);

    MemoryFile second;
    RamdiskAppenderImpl a(&second, [] { return kTime; });
    a.AddMemoryFile("a", "xyz", 3);
    a.Flush(false, true);
    // The member's data is padded before the trailer follows, 112 + 3 + 1 = 116, so the trailer
    // too starts at a multiple of 4.
    ASSERT_EQ(second.Data().size(), 116u + 124u);
    EXPECT_EQ(Bytes(second).substr(116), trailer);
}

TEST(RamdiskName, Normalisation)
{
    // A ".." with nothing before it is dropped and does not climb: in "a/../../b" the first
    // removes a, the second finds nothing, and b remains. Parts are compared whole, so "...", ".b"
    // and "..c" are ordinary names.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/etc/TZ", "etc/TZ"},
        {"a//b/./c/../d", "a/b/d"},
        {"/etc//init.d/./rc", "etc/init.d/rc"},
        {"etc/", "etc"},
        {"../x", "x"},
        {"a/../../b", "b"},
        {"a/b/..", "a"},
        {"...", "..."},
        {"a/.b/..c", "a/.b/..c"},
        {"dir name/file name", "dir name/file name"},
        {"", ""},
        {"/", ""},
        {".", ""},
        {"..", ""},
        {"/./../", ""},
        {"a/..", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxEx::NormaliseRamdiskName(c.first), c.second) << c.first;
}

TEST_F(Appender, NameOfOnlySeparatorsDotsOrNothingIsRefused)
{
    const CodeAndText refused{0x4000a, 985};
    for (const char* name : {"", "/", ".", "..", "/./../", "a/.."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Failure([&] { appender.AddMemoryFile(name, "x", 1); }), refused);
        EXPECT_EQ(Failure([&] { appender.AddFile(name, Memory("x")); }), refused);
        // The stream holds data, so the refusal can only come from the name.
        MemoryFile stream(std::vector<uint8_t>{1, 2});
        EXPECT_EQ(Failure([&] { appender.AddStreamFile(name, stream); }), refused);
        EXPECT_EQ(Failure([&] { appender.AddDirectory(name); }), refused);
        EXPECT_EQ(Failure([&] { appender.AddSymlink("target", name); }), refused);
        EXPECT_EQ(Failure([&] { appender.AddDevice(name, 1, 1, true); }), refused);
    }
    // A link without a target is refused whatever its name.
    EXPECT_EQ(Failure([&] { appender.AddSymlink("", "etc/link"); }), refused);
    // A refused add must leave no trace, or a later Flush would write a member with an empty name.
    EXPECT_TRUE(appender.Entries().empty());
}

TEST_F(Appender, ImpliedParentsComeFirstInNameOrder)
{
    appender.AddFile("/etc//init.d/./rc", Memory("#!/bin/sh\n"));
    // Parents are not created by the add; they appear only when Flush is asked for them.
    ASSERT_EQ(appender.Entries().size(), 1u);
    EXPECT_EQ(appender.Entries().begin()->first, "etc/init.d/rc");
    appender.Flush(true, true);
    NewcStream s = ReadNewcStream(Bytes(out));
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.archives.size(), 1u);
    const std::vector<NewcMember>& m = s.archives[0];
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].name, "etc");
    EXPECT_EQ(m[1].name, "etc/init.d");
    EXPECT_EQ(m[2].name, "etc/init.d/rc");
    for (int i : {0, 1}) {
        // Octal, as in the kernel's mode bits: 040000 marks a directory and 0100000 below a
        // regular file, with permissions 0755 in both.
        EXPECT_EQ(m[i].mode, 040755u);
        EXPECT_EQ(m[i].links, 2u);
        EXPECT_EQ(m[i].size, 0u);
    }
    EXPECT_EQ(m[2].mode, 0100755u);
    EXPECT_EQ(m[2].data, "#!/bin/sh\n");
}

TEST_F(Appender, ImpliedParentTakesTheTimeOfTheFirstEntryInNameOrder)
{
    uint32_t now = 100;
    // Each add reads the clock once and so moves it on by one, which gives every entry its own
    // time.
    RamdiskAppenderImpl a(&out, [&now] { return now++; });
    a.AddMemoryFile("b/z", "1", 1);  // time 100
    a.AddMemoryFile("b/a", "2", 1);  // time 101, but first in name order
    a.AddDirectory("c");             // time 102: held, keeps its own
    a.AddMemoryFile("c/d/e", "3", 1);  // time 103
    a.Flush(true, false);
    NewcStream s = ReadNewcStream(Bytes(out));
    ASSERT_EQ(s.error, "");
    std::map<std::string, uint32_t> times;
    for (const NewcMember& m : s.unfinished)
        times[m.name] = m.mtime;
    // The parent b gets 101 from b/a, not 100 from b/z that was added earlier, because entries are
    // walked in name order. The directory c was added explicitly and keeps 102, while c/d is
    // implied and takes 103 from c/d/e. The extra parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(times, (std::map<std::string, uint32_t>{
                         {"b", 101}, {"b/a", 101}, {"b/z", 100}, {"c", 102}, {"c/d", 103}, {"c/d/e", 103}}));
}

TEST_F(Appender, WithoutParentsOnlyTheEntriesAreWritten)
{
    appender.AddMemoryFile("a/b/c", "x", 1);
    appender.Flush(false, false);
    NewcStream s = ReadNewcStream(Bytes(out));
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.unfinished.size(), 1u);
    EXPECT_EQ(s.unfinished[0].name, "a/b/c");
    // Without a trailer the reader has no complete archive to report.
    EXPECT_TRUE(s.archives.empty());
}

TEST_F(Appender, ParentHeldAsAnotherKindFailsAndKeepsTheEntries)
{
    struct Case {
        const char* what;
        std::function<void(RamdiskAppenderImpl&)> addEtc;
    };
    const std::vector<Case> cases = {
        {"regular file", [](RamdiskAppenderImpl& a) { a.AddMemoryFile("etc", "x", 1); }},
        {"symbolic link", [](RamdiskAppenderImpl& a) { a.AddSymlink("/other", "etc"); }},
        {"device", [](RamdiskAppenderImpl& a) { a.AddDevice("etc", 1, 1, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile output;
        RamdiskAppenderImpl a(&output, [] { return kTime; });
        c.addEtc(a);
        a.AddMemoryFile("/etc/TZ", "STD00:00\n", 9);
        EXPECT_EQ(Failure([&] { a.Flush(true, true); }), (CodeAndText{0x40013, 977}));
        // The conflict is found before the first byte is written, so a failed flush of this sort
        // leaves the output usable for the retry below.
        EXPECT_TRUE(output.Data().empty());
        EXPECT_EQ(a.Entries().size(), 2u);
        // Without parent directories nothing conflicts.
        a.Flush(false, true);
        // Uses at(), which throws if no archive was read, where [] would be undefined behaviour.
        EXPECT_EQ(ReadNewcStream(Bytes(output)).archives.at(0).size(), 2u);
    }
}

TEST_F(Appender, LaterAddOfANameWins)
{
    appender.AddMemoryFile("x", "first", 5);
    // "/x/" normalises to x, so this replaces the file above, and the replacement may be of
    // another kind.
    appender.AddSymlink("/target", "/x/");
    appender.AddMemoryFile("y", "first", 5);
    appender.AddFile("./y", Memory("second"));
    appender.Flush(false, false);
    NewcStream s = ReadNewcStream(Bytes(out));
    ASSERT_EQ(s.unfinished.size(), 2u);
    EXPECT_EQ(s.unfinished[0].name, "x");
    EXPECT_EQ(s.unfinished[0].mode, 0120777u);
    EXPECT_EQ(s.unfinished[0].data, "/target");
    EXPECT_EQ(s.unfinished[1].data, "second");
}

// A file whose size() and read() are set by the test.
class FakeSource : public ro_file {
public:
    // Independent of content, so a test can claim a size of gigabytes without holding the bytes.
    uint64_t reportedSize = 0;
    std::string content;
    Common::Error sizeError;  // recorded when the size is asked
    Common::Error readError;  // recorded by the first read

    size_t read(void* buffer, size_t size) override
    {
        // A recorded error is sticky: later reads deliver nothing.
        if (HasError())
            return 0;
        if (readError.IsFailure()) {
            SetError(readError);
            return 0;
        }
        // The subtraction cannot wrap, because m_at grows only by what was delivered and so never
        // passes the end. At the end n is 0, which is the end of file for the reader.
        size_t n = std::min(size, content.size() - m_at);
        content.copy(static_cast<char*>(buffer), n, m_at);
        m_at += n;
        return n;
    }
    // Claims success without moving, so position() reflects reads alone.
    bool seek(int64_t, origin) override { return true; }
    uint64_t position() const override { return m_at; }
    // Returns the size even when it records an error, so a caller notices the failure only by
    // asking the source for its error.
    uint64_t size() override
    {
        if (sizeError.IsFailure())
            SetError(sizeError);
        return reportedSize;
    }

private:
    size_t m_at = 0;
};

TEST_F(Appender, SizeBeyond32BitsIsRefused)
{
    boost::shared_ptr<FakeSource> huge(new FakeSource);
    // One more than 0xFFFFFFFF, the largest value that 8 hexadecimal digits hold.
    huge->reportedSize = uint64_t{1} << 32;
    EXPECT_EQ(Failure([&] { appender.AddFile("big", huge); }), (CodeAndText{0x40006, 1004}));
    // The check comes before any byte is copied, so no 4 GiB are needed to see it.
    const char byte = 0;
    EXPECT_EQ(Failure([&] { appender.AddMemoryFile("big", &byte, size_t{1} << 32); }), (CodeAndText{0x40006, 1004}));
    // The largest size a header carries is taken.
    huge->reportedSize = 0xFFFFFFFFu;
    // Only added, never flushed: the source has no content to deliver for this size.
    appender.AddFile("largest", huge);
    EXPECT_EQ(appender.Entries().at("largest").Size, 0xFFFFFFFFu);
}

TEST_F(Appender, SourceThatDeliversAnotherLengthIsCorrupt)
{
    struct Case {
        const char* what;
        std::function<void(MemoryFile&)> change;  // after the add, before the flush
    };
    // Each change breaks the size of 8 that the add took: 3 bytes remain, 8 + 4 = 12 are there, or
    // reading from position 2 gives only 6. The rewind in the second case matters, since after the
    // write the source would stand at its end and count as too short instead.
    const std::vector<Case> cases = {
        {"shorter", [](MemoryFile& f) { f.set_size(3); }},
        {"longer", [](MemoryFile& f) { f.seek(0, raccess_file::from_end); f.write("more", 4); f.rewind(); }},
        {"moved on", [](MemoryFile& f) { f.seek(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile output;
        RamdiskAppenderImpl a(&output, [] { return kTime; });
        boost::shared_ptr<MemoryFile> source = Memory("12345678");
        a.AddFile("f", source);
        c.change(*source);
        EXPECT_EQ(Failure([&] { a.Flush(false, true); }), (CodeAndText{0x4000d, 984}));
        // What a longer source holds beyond its size never goes out.
        EXPECT_LE(output.Data().size(), 112u + 8u);
        // The failed entry is still held, although part of the output may have been written.
        EXPECT_EQ(a.Entries().size(), 1u);
    }
}

TEST_F(Appender, ErrorsOfTheSourceAreThrown)
{
    Common::Error broken(0x1234ull, 0x40005, "the device failed");
    boost::shared_ptr<FakeSource> atSize(new FakeSource);
    atSize->sizeError = broken;
    EXPECT_EQ(Failure([&] { appender.AddFile("f", atSize); }).first, 0x40005u);

    boost::shared_ptr<FakeSource> atRead(new FakeSource);
    // Equal to the content's length, so the read error is the only thing wrong. The failing read
    // returns 0 bytes, which alone would look like a source that is too short (0x4000d); expecting
    // 0x40005 shows that the recorded error takes precedence.
    atRead->reportedSize = 4;
    atRead->content = "abcd";
    atRead->readError = broken;
    appender.AddFile("f", atRead);
    EXPECT_EQ(Failure([&] { appender.Flush(false, false); }).first, 0x40005u);

    FakeSource stream;
    // A read of 0 bytes also means the end of a stream, so without a check of the error this add
    // would quietly succeed with an empty file.
    stream.readError = broken;
    EXPECT_EQ(Failure([&] { appender.AddStreamFile("s", stream); }).first, 0x40005u);

    EXPECT_EQ(Failure([&] { appender.AddFile("none", boost::shared_ptr<ro_file>()); }).first, 0x40001u);
}

TEST_F(Appender, StreamIsReadToItsEndAtOnce)
{
    std::string content;
    // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks of a power
    // of two and a lost or repeated block changes the content.
    for (int i = 0; i < 200000; ++i)
        content += static_cast<char>(i * 7 % 251);
    MemoryFile stream(std::vector<uint8_t>(content.begin(), content.end()));
    appender.AddStreamFile("var/big.bin", stream);
    // The stream may change or go after the add.
    stream.set_size(0);
    appender.Flush(false, false);
    NewcStream s = ReadNewcStream(Bytes(out));
    ASSERT_EQ(s.unfinished.size(), 1u);
    EXPECT_EQ(s.unfinished[0].size, content.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 200000 bytes.
    EXPECT_TRUE(s.unfinished[0].data == content);
}

TEST_F(Appender, OutputFailures)
{
    RamdiskAppenderImpl noOutput(nullptr);
    // A missing output is no error until something has to be written; adding works.
    noOutput.AddDirectory("d");
    EXPECT_EQ(Failure([&] { noOutput.Flush(false, false); }), (CodeAndText{0x40003, 1016}));
    EXPECT_EQ(noOutput.Entries().size(), 1u);

    // A full output: what fits goes, then the short write.
    MemoryFile small(std::vector<uint8_t>(), 150);
    RamdiskAppenderImpl a(&small, [] { return kTime; });
    // The header and name take 112 of the 150 bytes, which leaves room for 38 of the 61 data
    // bytes, so the write falls short in the middle of the data.
    a.AddMemoryFile("f", "0123456789012345678901234567890123456789012345678901234567890", 61);
    EXPECT_EQ(Failure([&] { a.Flush(false, true); }), (CodeAndText{0x40004, 988}));

    // An output that holds a failure already gives that failure.
    MemoryFile failed;
    // Set before the flush, so the original cause has to come out and not the general short write
    // code.
    failed.SetError(Common::Error(0x99ull, 0x40014, "access denied"));
    RamdiskAppenderImpl b(&failed, [] { return kTime; });
    EXPECT_EQ(Failure([&] { b.Flush(false, true); }).first, 0x40014u);
}

TEST_F(Appender, EachFlushWritesOneArchive)
{
    appender.AddMemoryFile("one", "1", 1);
    appender.Flush(true, true);
    EXPECT_TRUE(appender.Entries().empty());
    appender.AddMemoryFile("two", "22", 2);
    // The second archive is appended to the same output. The first takes 112 + 4 + 124 = 240
    // bytes, so the second starts at a multiple of 4 as its alignment requires.
    appender.Flush(true, true);
    NewcStream s = ReadNewcStream(Bytes(out));
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.archives.size(), 2u);
    ASSERT_EQ(s.archives[0].size(), 1u);
    ASSERT_EQ(s.archives[1].size(), 1u);
    EXPECT_EQ(s.archives[0][0].name, "one");
    EXPECT_EQ(s.archives[1][0].name, "two");
}

TEST_F(Appender, EntriesTakeTheTimeOfTheirAdd)
{
    MemoryFile output;
    // Goes through the factory, which takes no clock, so this covers the default time source.
    // Reading the time before and after the add gives bounds that hold even when a second passes
    // in between.
    std::unique_ptr<LinuxEx::RamdiskAppender> a = LinuxEx::CreateRamdiskAppender(&output);
    int64_t before = Common::Time::CurrentSeconds();
    a->AddMemoryFile("f", "x", 1);
    int64_t after = Common::Time::CurrentSeconds();
    a->Flush(false, false);
    NewcStream s = ReadNewcStream(Bytes(output));
    ASSERT_EQ(s.unfinished.size(), 1u);
    EXPECT_GE(int64_t{s.unfinished[0].mtime}, before);
    EXPECT_LE(int64_t{s.unfinished[0].mtime}, after);
}

// Random entry lists, appended and read back entry for entry, by our reader and by bsdtar
// and cpio.
TEST_F(Appender, RandomEntriesReadBackEntryForEntry)
{
    // A fixed seed repeats the same number sequence on each run, so a failing round can be run
    // again.
    std::mt19937 random(20240611);
    const std::vector<std::string> parts = {"bin", "etc", "lib", "a", "b.c", "x-y", "long_name_part", "Z", "..", "."};
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MemoryFile output;
        RamdiskAppenderImpl a(&output, [] { return kTime; });
        std::map<std::string, NewcMember> expected;  // by normalised name
        std::set<std::string> directories;
        int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            std::string name;
            int depth = 1 + static_cast<int>(random() % 4);
            for (int d = 0; d < depth; ++d)
                name += (random() % 5 == 0 ? "/" : "") + parts[random() % parts.size()] + "/";
            // The numbered last part keeps names distinct and non-empty after normalisation,
            // whatever ".." removes before it. No element of parts has this form, so a held entry
            // is never the parent of another and Flush cannot fail with 0x40013.
            name += "n" + std::to_string(i);
            std::string normal = LinuxEx::NormaliseRamdiskName(name);
            NewcMember m;
            m.name = normal;
            m.mtime = kTime;
            switch (random() % 4) {
            case 0: {
                // About one file in four has 65536 to 135535 bytes, to go past a 64 KiB block; the
                // others have 0 to 299, which includes the empty file and every padding length.
                size_t size = random() % 4 == 0 ? 65536 + random() % 70000 : random() % 300;
                std::string data;
                for (size_t k = 0; k < size; ++k)
                    data += static_cast<char>(random());
                // Both ways of adding must give the same member, so the expectation below does not
                // depend on the choice.
                if (random() % 2)
                    a.AddMemoryFile(name, data.data(), data.size());
                else
                    a.AddFile(name, Memory(data));
                m.mode = 0100755, m.links = 1, m.size = static_cast<uint32_t>(size), m.data = data;
                break;
            }
            case 1:
                a.AddDirectory(name);
                m.mode = 040755, m.links = 2;
                break;
            case 2: {
                // Lengths run from 2 to 10, covering every padding length, and the leading "/"
                // must survive because targets are not normalised.
                std::string target = "/t" + std::string(random() % 9, 'x');
                a.AddSymlink(target, name);
                m.mode = 0120777, m.links = 1, m.size = static_cast<uint32_t>(target.size()), m.data = target;
                break;
            }
            default: {
                bool block = random() % 2;
                uint32_t major = random() % 300, minor = random() % 300;
                a.AddDevice(name, major, minor, block);
                m.mode = (block ? 060644 : 020644), m.links = 1, m.rdevMajor = major, m.rdevMinor = minor;
                break;
            }
            }
            expected[normal] = m;
        }
        // Every prefix that is not held names a directory.
        std::map<std::string, NewcMember> parents;
        // For etc/lib/n3 this yields etc and etc/lib. A normalised name has no leading "/", so no
        // prefix is empty; emplace ignores a parent already found through another entry.
        for (const auto& e : expected)
            for (size_t slash = e.first.find('/'); slash != std::string::npos; slash = e.first.find('/', slash + 1)) {
                NewcMember d;
                d.name = e.first.substr(0, slash);
                d.mode = 040755, d.links = 2, d.mtime = kTime;
                parents.emplace(d.name, d);
            }
        for (const auto& p : parents)
            expected.emplace(p.first, p.second);

        a.Flush(true, true);
        const std::string archive = Bytes(output);
        NewcStream s = ReadNewcStream(archive);
        ASSERT_EQ(s.error, "");
        ASSERT_EQ(s.archives.size(), 1u);
        ASSERT_TRUE(s.unfinished.empty());
        const std::vector<NewcMember>& got = s.archives[0];
        ASSERT_EQ(got.size(), expected.size());
        // The map sorts by name in byte order, the order Flush promises, so both lists can be
        // walked in step. The size check above keeps the iterator from running past the end.
        auto want = expected.begin();
        std::vector<std::string> names;
        for (const NewcMember& m : got) {
            const NewcMember& w = (want++)->second;
            SCOPED_TRACE(w.name);
            EXPECT_EQ(m.name, w.name);
            // The name size in the header counts the zero byte after the name.
            EXPECT_EQ(m.nameSize, w.name.size() + 1);
            EXPECT_EQ(m.mode, w.mode);
            EXPECT_EQ(m.links, w.links);
            EXPECT_EQ(m.mtime, w.mtime);
            EXPECT_EQ(m.size, w.data.size());
            EXPECT_TRUE(m.data == w.data);
            EXPECT_EQ(m.rdevMajor, w.rdevMajor);
            EXPECT_EQ(m.rdevMinor, w.rdevMinor);
            // The bitwise or is zero only if each of these fields is zero.
            EXPECT_EQ(m.inode | m.uid | m.gid | m.devMajor | m.devMinor | m.check, 0u);
            names.push_back(m.name);
        }
        // One name per line, as both tools list them; the trailer ends the listing and is not part
        // of it.
        std::string list;
        for (const std::string& n : names)
            list += n + "\n";

        TestShell::TempPath file("random.cpio");
        file.Write(archive);
        // The time limit turns a reader that hangs into a non-zero status, so the test fails and
        // does not block.
        TestShell::Result bsdtar = TestShell::Run("timeout 60 bsdtar -tf - < " + file.Path());
        EXPECT_EQ(bsdtar.status, 0) << bsdtar.output;
        EXPECT_EQ(bsdtar.output, list);
        // --quiet leaves out cpio's closing block count, which is not a member name.
        TestShell::Result cpio = TestShell::Run("timeout 60 cpio -it --quiet < " + file.Path());
        EXPECT_EQ(cpio.status, 0) << cpio.output;
        EXPECT_EQ(cpio.output, list);
    }
}

}  // namespace
