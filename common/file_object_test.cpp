/*
 * Tests the error rules that file objects share, then memory, disk, temporary and buffered files
 * and the stream helpers. The shared rules run the same steps over tables of file kinds: provoke a
 * failure, copy it, try more operations and compare the held error with the copy. Small sizes and
 * limits place each failure at a known byte. The full-disk cases need the device /dev/full.
 */
#include "common/buf_ifile.h"
#include "common/buf_ofile.h"
#include "common/disk_file.h"
#include "common/file_object.h"
#include "common/memory_file.h"
#include "common/stream.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "common/tmp_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using Common::DiskFile;
using Common::Error;
using Common::MemoryFile;

// Copies by iterator, so zero bytes inside the string are kept.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A failed open is reported with its full error text, but the null pointer is still returned, so a
// caller that goes on must check it.
boost::shared_ptr<DiskFile> OpenDisk(const std::string& path, unsigned access, Platform::FileDisposition d)
{
    Error e;
    boost::shared_ptr<DiskFile> f = DiskFile::Open(path, access, d, e);
    EXPECT_TRUE(f) << Common::WideToUtf8(Common::ErrorLongText(e));
    return f;
}

// Readable files of both kinds holding "hello" at position 0.
struct ReadableFile {
    const char* kind;
    // Takes the path from the caller, so that the path object can outlive the file; the memory
    // kind ignores it.
    std::function<boost::shared_ptr<rio_file>(const TestShell::TempPath&)> make;
};

const std::vector<ReadableFile>& Readables()
{
    static const std::vector<ReadableFile> kinds = {
        {"memory", [](const TestShell::TempPath&) { return boost::shared_ptr<rio_file>(new MemoryFile(Bytes("hello"))); }},
        {"disk",
         [](const TestShell::TempPath& p) {
             p.Write("hello");
             return boost::shared_ptr<rio_file>(OpenDisk(p.Path(), Platform::kFileReadWrite, Platform::kOpenExisting));
         }},
    };
    return kinds;
}

TEST(FileObject, ShortReadsGive0x40002AndStick)
{
    for (const ReadableFile& k : Readables()) {
        // Declared before the file and therefore destroyed after it.
        TestShell::TempPath path("short_read");
        boost::shared_ptr<rio_file> f = k.make(path);
        ASSERT_TRUE(f) << k.kind;
        uint8_t buf[16] = {};
        EXPECT_TRUE(Common::Stream::ReadExact(*f, buf, 2)) << k.kind;
        EXPECT_EQ(std::string(buf, buf + 2), "he");
        // Three of the five bytes are left, so a request for 8 meets the end.
        EXPECT_FALSE(Common::Stream::ReadExact(*f, buf, 8)) << k.kind;
        ASSERT_EQ(f->GetErrorState().Code(), 0x40002u) << k.kind;
        // A copy is needed: GetErrorState returns a reference to the slot, which TakeError empties
        // below.
        Error first = f->GetErrorState();

        // Sticky: reads, writes and flushes do nothing and the first failure stays.
        EXPECT_TRUE(f->rewind()) << k.kind;  // positioning still acts
        // The position is 0 again and data is there, so a count of 0 can only come from the held
        // failure.
        EXPECT_EQ(f->read(buf, 1), 0u) << k.kind;
        EXPECT_FALSE(Common::Stream::ReadExact(*f, buf, 1)) << k.kind;
        EXPECT_EQ(f->write("x", 1), 0u) << k.kind;
        f->write_checked("x", 1);
        f->flush();
        EXPECT_EQ(f->GetErrorState(), first) << k.kind;
        EXPECT_EQ(f->size(), 5u) << k.kind;  // nothing was written

        // Once the error is taken the file works again.
        EXPECT_EQ(f->TakeError(), first);
        EXPECT_FALSE(f->HasError());
        // The rewind made during the failure took effect, so all five bytes come back.
        EXPECT_EQ(f->read(buf, 5), 5u) << k.kind;
        EXPECT_EQ(std::string(buf, buf + 5), "hello");
    }
}

TEST(FileObject, ShortWritesGive0x40004AndStick)
{
    struct Full {
        const char* kind;
        std::function<boost::shared_ptr<o_file>()> make;
        size_t accepted;  // what the first write of 10 bytes gets in
    };
    const std::vector<Full> cases = {
        {"memory with a limit", [] { return boost::shared_ptr<o_file>(new MemoryFile(4)); }, 4},
        // The kernel's always-full device answers every write with "no space left".
        {"full disk",
         [] { return boost::shared_ptr<o_file>(OpenDisk("/dev/full", Platform::kFileWrite, Platform::kOpenExisting)); },
         0},
    };
    for (const Full& c : cases) {
        boost::shared_ptr<o_file> f = c.make();
        ASSERT_TRUE(f) << c.kind;
        // The memory file takes the first 4 of the 10 bytes and the device takes none; both must
        // record the failure in `write` itself, without write_checked.
        EXPECT_EQ(f->write("0123456789", 10), c.accepted) << c.kind;
        ASSERT_EQ(f->GetErrorState().Code(), 0x40004u) << c.kind;
        Error first = f->GetErrorState();
        EXPECT_EQ(f->write("x", 1), 0u) << c.kind;
        f->write_checked("abc", 3);
        f->flush();
        EXPECT_EQ(f->GetErrorState(), first) << c.kind;
        // Throws the old failure, though this call brings no new one.
        EXPECT_THROW(f->write_checked_or_throw("abc", 3), Common::Error);
    }
    // The disk failure says which call failed and carries the system error.
    boost::shared_ptr<DiskFile> full = OpenDisk("/dev/full", Platform::kFileWrite, Platform::kOpenExisting);
    full->write("x", 1);
    std::u16string call;
    EXPECT_TRUE(full->GetErrorState().GetStringParameter("call", call));
    EXPECT_EQ(call, u"write");
    EXPECT_EQ(full->GetErrorState().Reason().Code(), Common::ErrorCode::kSystem);
}

TEST(FileObject, WriteCheckedRecordsAndTheThrowingFormThrows)
{
    MemoryFile small(3);
    small.write_checked("ab", 2);
    EXPECT_FALSE(small.HasError());
    // With a limit of 3 and "ab" inside, only the "c" fits. The part that was written stays, hence
    // "abc" below.
    small.write_checked("cd", 2);
    EXPECT_EQ(small.GetErrorState().Code(), 0x40004u);
    EXPECT_EQ(small.Data(), Bytes("abc"));

    // A file that failed earlier keeps its first error.
    MemoryFile failed;
    // Its code differs from the 0x40004 of a short write, so a replaced error would show.
    Error earlier(7, 0x40005, "earlier");
    failed.SetError(earlier);
    failed.write_checked("x", 1);
    EXPECT_EQ(failed.GetErrorState(), earlier);
    try {
        failed.write_checked_or_throw("x", 1);
        // Without this line a call that does not throw would pass unnoticed.
        ADD_FAILURE() << "no throw";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e, earlier);
    }
    MemoryFile roomy;
    EXPECT_NO_THROW(roomy.write_checked_or_throw("xyz", 3));
}

TEST(FileObject, ControlAndGetErrorDefaults)
{
    MemoryFile f;
    // No error held: GetError answers a new 0x4000e without keeping it.
    EXPECT_EQ(f.GetError().Code(), 0x4000eu);
    EXPECT_FALSE(f.HasError());
    // The default control supports nothing and records that.
    const uint8_t spwd[4] = {'S', 'P', 'W', 'D'};
    // Unlike GetError above, Control leaves its refusal in the file, as the next check shows.
    EXPECT_EQ(f.Control(spwd).Code(), 0x4000eu);
    EXPECT_EQ(f.GetErrorState().Code(), 0x4000eu);
    // With a failure held, control answers it.
    MemoryFile g;
    // Not the 0x4000e of a refusal, so the answer must be the held failure.
    Error pending(1, 0x40004);
    g.SetError(pending);
    EXPECT_EQ(g.Control(spwd), pending);
    EXPECT_EQ(g.GetError(), pending);
}

TEST(MemoryFile, WritesReadsSeeksAndResizes)
{
    boost::shared_ptr<MemoryFile> f = MemoryFile::Create();
    EXPECT_EQ(f->size(), 0u);
    f->write_checked("abcdef", 6);
    EXPECT_TRUE(f->seek(2));
    // Overwrites "cd" in place and gives "abXYef", still 6 bytes long; one before the end is then
    // position 5.
    f->write_checked("XY", 2);
    EXPECT_TRUE(f->seek(-1, raccess_file::from_end));
    EXPECT_EQ(f->position(), 5u);
    // Position 6 + 3 = 9. The "!" lands there, bytes 6 to 8 become zeros and the size becomes 10.
    EXPECT_TRUE(f->seek(3, raccess_file::from_end));  // past the end: the gap reads as zeros
    f->write_checked("!", 1);
    // The length is given because the string would otherwise end at its first zero.
    EXPECT_EQ(f->Data(), Bytes(std::string("abXYef\0\0\0!", 10)));
    // The size is 10, so this would be position -1, before the beginning.
    EXPECT_FALSE(f->seek(-11, raccess_file::from_end));
    EXPECT_EQ(f->GetErrorState().Code(), 0x40007u);
    // Taken so that the reads below work again.
    f->TakeError();
    EXPECT_TRUE(f->set_size(3));
    // Resizing leaves the position alone, which is now past the new end of 3 bytes.
    EXPECT_TRUE(f->rewind());
    std::vector<uint8_t> all;
    EXPECT_TRUE(Common::Stream::ReadToEnd(*f, all, 100));
    EXPECT_EQ(all, Bytes("abX"));
    // Taking the data empties the file, so its size is 0 afterwards.
    EXPECT_EQ(f->TakeData(), Bytes("abX"));
    EXPECT_EQ(f->size(), 0u);
}

TEST(Stream, ReadToEndIsBounded)
{
    MemoryFile f(Bytes("0123456789"));
    std::vector<uint8_t> out;
    // The limit is inclusive: 10 bytes fit a limit of 10, while 9 fails below.
    EXPECT_TRUE(Common::Stream::ReadToEnd(f, out, 10));
    EXPECT_EQ(out.size(), 10u);
    // The first call left the position at the end, where nothing would remain to exceed the limit.
    f.rewind();
    EXPECT_FALSE(Common::Stream::ReadToEnd(f, out, 9));
    EXPECT_EQ(f.GetErrorState().Code(), 0x40006u);
}

TEST(DiskFile, OpensReadsWritesAndReportsWhatFails)
{
    TestShell::TempPath path("disk");
    Error e;
    // No file exists at the path yet, so opening an existing one must fail and name the path.
    EXPECT_FALSE(DiskFile::Open(path.Path(), Platform::kFileRead, Platform::kOpenExisting, e));
    EXPECT_EQ(e.Code(), 0x40011u);
    std::u16string where;
    EXPECT_TRUE(e.GetStringParameter("path", where));
    EXPECT_EQ(Common::WideToUtf8(where), path.Path());

    boost::shared_ptr<DiskFile> f = OpenDisk(path.Path(), Platform::kFileReadWrite, Platform::kCreateNew);
    // The same path a second time: kCreateNew refuses a file that is already there.
    EXPECT_FALSE(DiskFile::Open(path.Path(), Platform::kFileReadWrite, Platform::kCreateNew, e));
    EXPECT_EQ(e.Code(), 0x40013u);
    f->write_checked("0123456789", 10);
    f->flush();
    EXPECT_FALSE(f->HasError());
    EXPECT_EQ(f->size(), 10u);
    EXPECT_TRUE(f->seek(-4, raccess_file::from_end));
    char buf[8] = {};
    // The position is 6 of 10, so 4 bytes come back for a request of 8.
    EXPECT_EQ(f->read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_TRUE(f->set_size(3));
    // Read through the path while the file is still open, so the cut has reached the disk.
    EXPECT_EQ(path.Read(), "012");
    EXPECT_TRUE(f->Close());

    // A file opened for reading only refuses writes, and says so.
    boost::shared_ptr<DiskFile> ro = OpenDisk(path.Path(), Platform::kFileRead, Platform::kOpenExisting);
    EXPECT_EQ(ro->write("x", 1), 0u);
    EXPECT_EQ(ro->GetErrorState().Code(), 0x4000eu);
    EXPECT_EQ(path.Read(), "012");

    // A directory cannot be opened as a file; this is answered as access denied.
    EXPECT_FALSE(DiskFile::Open("/", Platform::kFileRead, Platform::kOpenExisting, e));
    EXPECT_EQ(e.Code(), 0x40014u);
}

TEST(TmpFile, IsNewReadWriteAndGoesWithItsLastReference)
{
    Error e;
    boost::shared_ptr<tmp_file> a = tmp_file::Create(e);
    boost::shared_ptr<tmp_file> b = tmp_file::Create(e);
    ASSERT_TRUE(a && b) << Common::WideToUtf8(Common::ErrorLongText(e));
    // The paths are copied now because they are still needed after the files are gone.
    std::string pa = Common::WideToUtf8(a->GetPath());
    std::string pb = Common::WideToUtf8(b->GetPath());
    EXPECT_NE(pa, pb);
    // The fixed 4 and the [89AB] are the version and variant digits of a random (version 4) GUID.
    const std::regex guid(".*/[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.tmp");
    EXPECT_TRUE(std::regex_match(pa, guid)) << pa;
    EXPECT_EQ(a->size(), 0u);
    a->write_checked("temp", 4);
    a->rewind();
    char buf[4];
    EXPECT_TRUE(Common::Stream::ReadExact(*a, buf, 4));
    EXPECT_FALSE(Common::Stream::ReadExact(*a, buf, 1));
    EXPECT_EQ(a->GetErrorState().Code(), 0x40002u);  // the open file's error is the wrapper's
    EXPECT_TRUE(Platform::FileExists(pa));
    // Drops the last reference to the first file only; the second must survive until its own
    // reset.
    a.reset();
    EXPECT_FALSE(Platform::FileExists(pa));
    EXPECT_TRUE(Platform::FileExists(pb));
    b.reset();
    EXPECT_FALSE(Platform::FileExists(pb));

    EXPECT_FALSE(tmp_file::Create(e, "/no/such/folder"));
    EXPECT_EQ(e.Code(), 0x40011u);
}

TEST(BufferedFiles, InputOverBytesAndOverAnotherFile)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    buf_ifile view(text.data(), text.size());
    EXPECT_EQ(view.get(), 'T');
    EXPECT_EQ(view.peek(), 'h');
    char buf[64] = {};
    // `get` used up the "T" and `peek` left the "h", so 42 of the 43 characters remain.
    EXPECT_EQ(view.read(buf, sizeof buf), text.size() - 1);
    EXPECT_EQ(view.get(), -1);

    // Over a source read in blocks of 5: small reads, a large read and the end.
    boost::shared_ptr<i_file> source(new MemoryFile(Bytes(text)));
    buf_ifile buffered(source, 5);
    EXPECT_EQ(buffered.read(buf, 3), 3u);
    // Two bytes are left of the first block of 5, so this read has to join buffered and new data.
    EXPECT_EQ(buffered.read(buf + 3, 20), 20u);
    // Asks for 40 where 20 remain, so the count shows the end.
    EXPECT_EQ(buffered.read(buf + 23, 40), text.size() - 23);
    EXPECT_EQ(std::string(buf, text.size()), text);
    EXPECT_EQ(buffered.read(buf, 1), 0u);

    // A failure of the source is the reader's.
    boost::shared_ptr<MemoryFile> broken(new MemoryFile(Bytes(text)));
    // Set before the reader exists, so its very first read meets the failure.
    broken->SetError(Error(3, 0x40005, "gone"));
    buf_ifile onBroken(broken, 8);
    EXPECT_EQ(onBroken.read(buf, 4), 0u);
    EXPECT_EQ(onBroken.GetErrorState().Code(), 0x40005u);
}

TEST(BufferedFiles, OutputCollectsOrPassesOn)
{
    buf_ofile collect;
    collect.write_checked("abc", 3);
    collect.write_checked("def", 3);
    EXPECT_EQ(collect.TakeBytes(), Bytes("abcdef"));
    EXPECT_TRUE(collect.TakeBytes().empty());

    boost::shared_ptr<MemoryFile> target = MemoryFile::Create();
    {
        // A buffer of 4 holds "ab" back. The last "ij" also stays in it and reaches the target
        // only when the writer is destroyed at the end of this scope.
        buf_ofile out(target, 4);
        out.write_checked("ab", 2);
        EXPECT_TRUE(target->Data().empty());  // still buffered
        out.write_checked("cdefgh", 6);        // a large write goes through
        out.write_checked("ij", 2);
    }
    EXPECT_EQ(target->Data(), Bytes("abcdefghij"));

    // A target that fills up makes the writer fail at the flush, and it stays failed.
    boost::shared_ptr<MemoryFile> small(new MemoryFile(3));
    buf_ofile out(small, 16);
    // Six bytes fit the buffer of 16, so the target's limit of 3 is not met before the flush.
    out.write_checked("abcdef", 6);
    EXPECT_FALSE(out.HasError());
    out.flush();
    EXPECT_EQ(out.GetErrorState().Code(), 0x40004u);
    EXPECT_EQ(out.write("x", 1), 0u);
}

TEST(Stream, CopyReportsMissingFilesShortWritesAndReadErrors)
{
    // Starts at 1, so the check for 0 proves that Copy sets the count even when it fails.
    uint64_t copied = 1;
    MemoryFile in(Bytes("0123456789"));
    MemoryFile out;
    EXPECT_EQ(Common::Stream::Copy(nullptr, &out, 4, copied).Code(), 0x40001u);
    EXPECT_EQ(Common::Stream::Copy(&in, nullptr, 4, copied).Code(), 0x40003u);
    EXPECT_EQ(copied, 0u);

    // Ten bytes go one at a time, then as 3 + 3 + 3 + 1 with a short last block, then in a single
    // block larger than the input.
    for (size_t chunk : {size_t(1), size_t(3), size_t(4096)}) {
        MemoryFile src(Bytes("0123456789"));
        MemoryFile dst;
        EXPECT_TRUE(Common::Stream::Copy(&src, &dst, chunk, copied).IsSuccess());
        EXPECT_EQ(copied, 10u);
        EXPECT_EQ(dst.Data(), Bytes("0123456789"));
    }

    MemoryFile src(Bytes("0123456789"));
    MemoryFile small(5);
    // The first block of 4 fits and the second gets one byte in, so 5 bytes count as copied.
    Error e = Common::Stream::Copy(&src, &small, 4, copied);
    EXPECT_EQ(e.Code(), 0x40004u);
    EXPECT_EQ(small.GetErrorState(), e);
    EXPECT_EQ(copied, 5u);

    MemoryFile failing(Bytes("abc"));
    Error broken(2, 0x40005, "read failed");
    // The source has data but holds a failure; Copy must return that failure and not take the
    // empty read for the end.
    failing.SetError(broken);
    MemoryFile sink;
    EXPECT_EQ(Common::Stream::Copy(&failing, &sink, 4, copied), broken);
}

}  // namespace
