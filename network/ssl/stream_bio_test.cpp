/*
 * Checks both BIOs through OpenSSL's public calls, so the method tables are tested along with the
 * functions in them. The file tests write a temporary file, read it back by lines and compare
 * lengths, text and file position, ending with a real PEM parse. The socket tests join two
 * sockets, put a BIO on one end and use the other end directly as the peer. In each test the
 * stream is declared before its BIO, so the BIO is freed first.
 */
#include "network/ssl/stream_bio.h"

#include "network/ssl/openssl_test_files.h"
#include "platform/local_socket.h"

#include "common/disk_file.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

boost::shared_ptr<Common::DiskFile> OpenForReading(const std::string& path)
{
    Common::Error error;
    auto file = Common::DiskFile::Open(path, Platform::kFileRead, Platform::kOpenExisting, error);
    EXPECT_TRUE(file) << path;
    return file;
}

// Gives each test its own temporary directory; SetUp stops the test early if the directory could
// not be made.
class FileBio : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Made()); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.Path() + "/" + name;
        CommonTesting::WriteFile(path, bytes);
        return path;
    }
    CommonTesting::TempDir dir{"bio-test-"};
};

TEST_F(FileBio, ReadsOneLineAtATime)
{
    auto file = OpenForReading(Write("two", "ab\ncd"));
    Network::BioPtr bio = Network::CreateFileBio(*file);
    ASSERT_TRUE(bio);
    EXPECT_EQ(BIO_method_type(bio.get()), 0x402);
    EXPECT_STREQ(BIO_method_name(bio.get()), "ri_file");
    char buf[10];
    // The buffer has room for the whole file, so this call reads all 5 bytes and must give 2 of
    // them back.
    EXPECT_EQ(BIO_gets(bio.get(), buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "ab\n");
    EXPECT_EQ(file->position(), 3u) << "the position is moved back to the next line";
    EXPECT_EQ(BIO_gets(bio.get(), buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(BIO_gets(bio.get(), buf, sizeof buf), 0);
    // It writes nothing and reads nothing but lines.
    EXPECT_LE(BIO_write(bio.get(), "x", 1), 0);
    // The table has no read function, so BIO_read fails with a negative value and leaves the file
    // alone.
    EXPECT_LE(BIO_read(bio.get(), buf, sizeof buf), 0);
}

TEST_F(FileBio, LongLinesComeInPiecesAndZeroEndsTheText)
{
    // size is the buffer size told to BIO_gets, closing zero included, and must not exceed the 16
    // bytes of buf. In "long", size 4 leaves 3 characters a call: "abc", then "def", then "\nxy"
    // is read and cut back to "\n", and "xy\n" comes last. "zero" gives its length of 4 because a
    // plain literal would end at its first byte.
    struct Case {
        const char* name;
        std::string bytes;
        int size;
        std::vector<std::string> lines;
    } cases[] = {
        {"long", "abcdef\nxy\n", 4, {"abc", "def", "\n", "xy\n"}},
        {"empty", "", 10, {}},
        {"zero", std::string("\0ab\n", 4), 10, {}},
        {"blank", "\n\nz", 10, {"\n", "\n", "z"}},
    };
    for (const Case& c : cases) {
        auto file = OpenForReading(Write(c.name, c.bytes));
        Network::BioPtr bio = Network::CreateFileBio(*file);
        std::vector<std::string> lines;
        char buf[16];
        // The first answer of 0 or less ends the loop, so the empty file and the one that starts
        // with a zero give no lines.
        for (int n; (n = BIO_gets(bio.get(), buf, c.size)) > 0;) {
            EXPECT_EQ(std::strlen(buf), static_cast<size_t>(n));
            lines.push_back(buf);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST_F(FileBio, PemReaderReadsThroughIt)
{
    NetworkTest::OpenSslFiles files("bio-pem-");
    ASSERT_TRUE(files.SelfSigned("one", "/CN=one") && files.SelfSigned("two", "/CN=two"));
    // The PEM reader skips text before a BEGIN line, and the second certificate is found only if
    // the first read left the position right after its END line.
    std::string path = Write("both.pem", "comment line\n" + files.Text("one.pem") + files.Text("two.pem"));
    auto file = OpenForReading(path);
    Network::BioPtr bio = Network::CreateFileBio(*file);
    for (const char* name : {"one.der", "two.der"}) {
        Network::X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(x) << name;
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_X509 allocates the output itself, and the caller frees it with
        // OPENSSL_free.
        int n = i2d_X509(x.get(), &der);
        EXPECT_EQ(std::vector<uint8_t>(der, der + n), files.Bytes(name));
        OPENSSL_free(der);
    }
    // With no certificate left the reader returns null and queues an error, which is cleared so
    // that it does not show up in a later test on this thread.
    EXPECT_FALSE(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
}

// Two connected sockets, each owning its descriptor. If the pair cannot be made both pointers stay
// null, so a test must check them before use.
struct SocketPair {
    SocketPair()
    {
        Platform::Descriptor a, b;
        if (Platform::CreateSocketPair(a, b) != 0)
            return;
        ours = Network::CreateInterruptibleSocket(
            std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(a))));
        peer = Network::CreateInterruptibleSocket(
            std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(b))));
    }
    std::unique_ptr<Network::StreamSocket> ours, peer;
};

TEST(SocketBio, WritesAllAndReadsWhatArrived)
{
    SocketPair s;
    ASSERT_TRUE(s.ours && s.peer);
    Network::BioPtr bio = Network::CreateSocketBio(*s.ours);
    ASSERT_TRUE(bio);
    EXPECT_EQ(BIO_method_type(bio.get()), 0x505);
    EXPECT_STREQ(BIO_method_name(bio.get()), "stream_socket");

    EXPECT_EQ(BIO_write(bio.get(), "hello", 5), 5);
    char got[5] = {};
    // With partial false this waits until all 5 bytes are there, even if they arrive in pieces.
    EXPECT_EQ(s.peer->ReadAll(got, 5, nullptr, 0, false), 5u);
    EXPECT_EQ(std::string(got, 5), "hello");

    // A read returns what has arrived rather than waiting for the whole buffer.
    ASSERT_TRUE(s.peer->Write("abc", 3));
    char buf[64];
    EXPECT_EQ(BIO_read(bio.get(), buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // Freeing a BIO leaves its stream alone.
    Network::CreateSocketBio(*s.ours).reset();
    ASSERT_TRUE(s.ours->Write("z", 1));
    EXPECT_EQ(s.peer->ReadAll(got, 1, nullptr, 0, false), 1u);

    // The end of the stream reads as 0; writing to a closed peer fails with -1.
    s.peer.reset();
    EXPECT_EQ(BIO_read(bio.get(), buf, sizeof buf), 0);
    int written = 0;
    // A system may accept some writes before it reports the closed peer, so up to 100 are tried;
    // the loop stops at the first negative answer.
    for (int i = 0; i < 100 && written >= 0; ++i)
        written = BIO_write(bio.get(), buf, sizeof buf);
    EXPECT_EQ(written, -1);
}

TEST(SocketBio, ControlCommands)
{
    SocketPair s;
    ASSERT_TRUE(s.ours);
    Network::BioPtr bio = Network::CreateSocketBio(*s.ours);
    // The commands answered with 0 fall to the default branch of SocketControl, which is how a BIO
    // says it does not support a command.
    struct Case {
        int command;
        long answer;
    } cases[] = {{BIO_CTRL_RESET, 1}, {BIO_CTRL_FLUSH, 1},   {BIO_CTRL_DUP, 1},  {BIO_C_SET_FD, 1},
                 {BIO_C_GET_FD, 1},   {BIO_CTRL_EOF, 0},     {BIO_CTRL_INFO, 0}, {BIO_CTRL_PENDING, 0},
                 {BIO_CTRL_WPENDING, 0}, {BIO_C_SET_NBIO, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(BIO_ctrl(bio.get(), c.command, 0, nullptr), c.answer) << c.command;
    EXPECT_EQ(BIO_get_close(bio.get()), 0);
    // The flag is stored and read back, but freeing the BIO afterwards still leaves the socket
    // open, since the destroy function ignores it.
    EXPECT_EQ(BIO_set_close(bio.get(), BIO_CLOSE), 1);
    EXPECT_EQ(BIO_get_close(bio.get()), BIO_CLOSE);
}

}  // namespace
