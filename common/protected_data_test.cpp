// Protected data: the sealed form's length, refusal of every changed, short, foreign or
// moved value, and the machine key file's creation and the refusals that leave it alone.
#include "common/protected_data.h"

#include "common/testing/files.h"
#include "common/text.h"
#include "common/testing/temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace Common;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Each test gets its own fixture object and so its own state directory, where no machine key
// exists until the test seals something or writes one.
class ProtectedData : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("protected-")); }

    std::vector<uint8_t> Seal(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& aad)
    {
        std::vector<uint8_t> blob;
        Error e = ProtectData(plain, aad, blob);
        // A non-fatal check, because gtest's fatal assertions work only in functions returning
        // void.
        EXPECT_TRUE(e.IsSuccess()) << WideToUtf8(ErrorLongText(e));
        return blob;
    }
    // The code of unsealing; `plain` must come back empty on failure.
    uint32_t Unseal(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& aad,
                    std::vector<uint8_t>* plain = nullptr)
    {
        // Starts non-empty, so that an empty result after a failure proves that UnprotectData
        // cleared it.
        std::vector<uint8_t> out = Bytes("left over");
        Error e = UnprotectData(blob, aad, out);
        if (e.IsFailure()) {
            EXPECT_TRUE(out.empty());
        }
        if (plain)
            *plain = out;
        return e.Code();
    }

    CommonTesting::StateDir m_state;
};

TEST_F(ProtectedData, SealedFormIsPlaintextAndTwentyNineBytes)
{
    const std::vector<uint8_t> aad = Bytes("purpose");
    // Covers the empty plaintext, both sides of the 16-byte AES block and lengths of many blocks.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 70000u}) {
        std::vector<uint8_t> plain(n);
        // The factor 7 is odd, so all 256 byte values occur before the pattern repeats and shifted
        // or swapped bytes show up.
        for (size_t i = 0; i < n; ++i)
            plain[i] = static_cast<uint8_t>(i * 7 + 3);
        std::vector<uint8_t> blob = Seal(plain, aad);
        ASSERT_EQ(blob.size(), n + kProtectedDataOverhead) << n;
        EXPECT_EQ(blob[0], 1);
        std::vector<uint8_t> back;
        EXPECT_EQ(Unseal(blob, aad, &back), 0u) << n;
        EXPECT_EQ(back, plain) << n;
        // A fresh nonce each time: the same plaintext never seals to the same bytes.
        if (n > 0) {
            EXPECT_NE(Seal(plain, aad), blob);
        }
    }
}

// The example of docs/formats.md, sealed by Python's cryptography package.
TEST_F(ProtectedData, OpensWhatAnotherImplementationSealed)
{
    // The key must be the one the sample was sealed with, so it is written here instead of being
    // made by a seal. The mode is set explicitly because a key file open to others is refused.
    CommonTesting::WriteFile(MachineKeyPath(), std::vector<uint8_t>(32, 0x3C));
    ASSERT_EQ(::chmod(MachineKeyPath().c_str(), 0600), 0);
    const std::vector<uint8_t> aad = {0x63, 0x72, 0x65, 0x64, 0x5F, 0x64, 0x61, 0x74,
                                      0x61, 0x01, 0x00, 0x00, 0x00, 0x41, 0x00};
    // 32 bytes for a plaintext of three: 1 version, 12 nonce, 3 ciphertext and 16 tag. Sealing
    // cannot reproduce them, as its nonce is random, so only opening is tested.
    const std::vector<uint8_t> blob = {0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                       0x0B, 0xD3, 0x19, 0x1B, 0xDA, 0xA6, 0x67, 0xC0, 0x8C, 0x24, 0xBD, 0xB0,
                                       0x77, 0x3A, 0x8E, 0xFB, 0x63, 0x1B, 0xD5, 0x20};
    std::vector<uint8_t> plain;
    EXPECT_EQ(Unseal(blob, aad, &plain), 0u);
    EXPECT_EQ(plain, Bytes("xyz"));
}

TEST_F(ProtectedData, EveryChangedByteIsRefused)
{
    const std::vector<uint8_t> aad = Bytes("cred_data");
    const std::vector<uint8_t> blob = Seal(Bytes("a secret"), aad);
    // Eight plaintext bytes seal to 37, so 74 changed blobs are tried, the lowest and the highest
    // bit of each byte. Byte 0 fails the version comparison, the rest fail authentication; both
    // give the same code.
    for (size_t i = 0; i < blob.size(); ++i) {
        for (uint8_t bit : {0x01, 0x80}) {
            std::vector<uint8_t> changed = blob;
            changed[i] ^= bit;
            EXPECT_EQ(Unseal(changed, aad), ErrorCode::kProtectedDataInvalid) << "byte " << i;
        }
    }
}

TEST_F(ProtectedData, ShortForeignAndMovedValuesAreRefused)
{
    const std::vector<uint8_t> aad = Bytes("target a");
    const std::vector<uint8_t> blob = Seal(Bytes("a secret"), aad);
    std::vector<uint8_t> version2 = blob;
    version2[0] = 2;
    // The first two cases fail the length check, as 28 is one below the minimum. Cutting or adding
    // one byte leaves enough length but moves the place where the tag is read, so authentication
    // refuses them. The last two keep the blob intact and change only the associated data.
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
        std::vector<uint8_t> aad;
    } cases[] = {
        {"empty", {}, aad},
        {"28 bytes", std::vector<uint8_t>(blob.begin(), blob.begin() + 28), aad},
        {"cut short by one", std::vector<uint8_t>(blob.begin(), blob.end() - 1), aad},
        {"one byte more", [&] { auto b = blob; b.push_back(0); return b; }(), aad},
        {"version 2", version2, aad},
        {"other associated data", blob, Bytes("target b")},
        {"no associated data", blob, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unseal(c.blob, c.aad), ErrorCode::kProtectedDataInvalid) << c.what;
    // Under another machine's key.
    std::vector<uint8_t> other(32, 0x5A);
    CommonTesting::WriteFile(MachineKeyPath(), other);
    // The invalid-data code, not the unsafe-key one, shows that the replaced key file was accepted
    // and that the tag did the refusing.
    EXPECT_EQ(Unseal(blob, aad), ErrorCode::kProtectedDataInvalid);
}

TEST_F(ProtectedData, KeyIsMadeOnFirstSealOnlyAndKeptPrivate)
{
    const std::string key = MachineKeyPath();
    EXPECT_EQ(key, m_state.Path() + "/keys/machine.key");
    // Unsealing never makes a key.
    std::vector<uint8_t> fake(40, 1);
    // Forty bytes starting with version 1 pass the length and version checks, so the call gets as
    // far as the missing key.
    fake[0] = 1;
    EXPECT_EQ(Unseal(fake, {}), ErrorCode::kProtectedDataNoKey);
    EXPECT_FALSE(std::filesystem::exists(key));

    std::vector<uint8_t> blob = Seal(Bytes("x"), {});
    EXPECT_EQ(CommonTesting::ModeOf(m_state.Path() + "/keys"), 0700u);
    EXPECT_EQ(CommonTesting::ModeOf(key), 0600u);
    const std::string bytes = CommonTesting::ReadFile(key);
    EXPECT_EQ(bytes.size(), 32u);
    // Later seals use the same key; nothing is left beside it.
    Seal(Bytes("y"), {});
    EXPECT_EQ(CommonTesting::ReadFile(key), bytes);
    EXPECT_EQ(CommonTesting::NamesIn(m_state.Path() + "/keys"), std::vector<std::string>{"machine.key"});
    // The first blob still opens after the second seal, so the key was not replaced.
    EXPECT_EQ(Unseal(blob, {}), 0u);
}

// A key file the agent may not trust is refused on sealing and unsealing alike, and is left
// exactly as it was.
TEST_F(ProtectedData, UntrustedKeyFilesAreRefusedAndLeftAlone)
{
    const std::string key = MachineKeyPath();
    // This first seal makes the key, whose bytes are kept so that every case can start from a good
    // file.
    const std::vector<uint8_t> blob = Seal(Bytes("x"), {});
    const std::string good = CommonTesting::ReadFile(key);
    // Each case breaks one property of a good key file; `mode` is what the path must still show
    // after both refusals.
    struct Case {
        const char* what;
        std::function<void()> spoil;
        unsigned mode;
    } cases[] = {
        {"mode 0644", [&] { ::chmod(key.c_str(), 0644); }, 0644},
        {"mode 0640", [&] { ::chmod(key.c_str(), 0640); }, 0640},
        {"31 bytes", [&] { CommonTesting::WriteFile(key, good.substr(1)); }, 0600},
        {"33 bytes", [&] { CommonTesting::WriteFile(key, good + "z"); }, 0600},
        {"a folder", [&] { std::filesystem::remove(key); ::mkdir(key.c_str(), 0700); }, 0700},
        {"a link", [&] {
             // The link leads to a file with the right bytes and mode 0600, so the link itself is
             // the only reason left to refuse it.
             std::filesystem::remove(key);
             CommonTesting::WriteFile(key + ".real", good);
             ::chmod((key + ".real").c_str(), 0600);
             ::symlink((key + ".real").c_str(), key.c_str());
         }, 0600},
    };
    for (const Case& c : cases) {
        // A fresh file for each case, so that no mode or file type carries over from the one
        // before.
        std::filesystem::remove_all(key);
        CommonTesting::WriteFile(key, good);
        ::chmod(key.c_str(), 0600);
        c.spoil();
        // Follows a link to its target and gives an empty string for the folder, which has no
        // content to compare.
        auto content = [&] { return std::filesystem::is_regular_file(key) ? CommonTesting::ReadFile(key) : ""; };
        const std::string before = content();
        std::vector<uint8_t> out;
        // Sealing may create a key, so it is tried as well: it must not replace the spoiled file
        // with a new one.
        EXPECT_EQ(ProtectData(Bytes("y"), {}, out).Code(), ErrorCode::kProtectedDataUnsafeKey) << c.what;
        EXPECT_TRUE(out.empty());
        Error e = UnprotectData(blob, {}, out);
        EXPECT_EQ(e.Code(), ErrorCode::kProtectedDataUnsafeKey) << c.what;
        std::u16string path;
        EXPECT_TRUE(e.GetStringParameter("path", path));
        EXPECT_EQ(CommonTesting::ModeOf(key), c.mode) << c.what;
        EXPECT_EQ(content(), before) << c.what;
        std::filesystem::remove(key + ".real");
    }
}

TEST_F(ProtectedData, KeyOfAnotherOwnerIsRefused)
{
    // Only root can give a file away. Root could also read it whoever owns it, so the refusal has
    // to come from the owner check, not from a failed open.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    const std::string key = MachineKeyPath();
    const std::vector<uint8_t> blob = Seal(Bytes("x"), {});
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(UnprotectData(blob, {}, out).Code(), ErrorCode::kProtectedDataUnsafeKey);
    EXPECT_EQ(ProtectData(Bytes("y"), {}, out).Code(), ErrorCode::kProtectedDataUnsafeKey);
    struct stat st = {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // Neither refusal may take the file back by changing its owner.
    EXPECT_EQ(st.st_uid, 65534u);
}

// Processes and threads that seal at once, before any key exists, all end with one key.
TEST_F(ProtectedData, ConcurrentFirstUsesEndWithOneKey)
{
    const int kChildren = 4;
    const int kThreads = 4;
    int pipes[kChildren][2];
    pid_t children[kChildren];
    for (int i = 0; i < kChildren; ++i) {
        ASSERT_EQ(::pipe(pipes[i]), 0);
        // All children are forked before this test starts its threads, so none inherits a lock
        // that one of those threads holds.
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        // The child ends with _exit, so the destructors and exit handlers of its copy of the test
        // process do not run.
        if (children[i] == 0) {
            std::vector<uint8_t> blob;
            bool ok = ProtectData(Bytes("child"), {}, blob).IsSuccess();
            // One byte is enough for the length: "child" seals to 5 + 29 = 34. Zero reports a
            // failed seal.
            uint8_t size = ok ? static_cast<uint8_t>(blob.size()) : 0;
            ssize_t put = ::write(pipes[i][1], &size, 1);
            if (ok)
                put += ::write(pipes[i][1], blob.data(), blob.size());
            ::_exit(put > 0 ? 0 : 1);
        }
        ::close(pipes[i][1]);
    }
    // Sized before the threads start, so each one writes to its own element and nothing is moved
    // under it. The children's blobs are appended only after the join.
    std::vector<std::vector<uint8_t>> blobs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&blobs, i] { ProtectData(Bytes("thread"), {}, blobs[i]); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kChildren; ++i) {
        uint8_t size = 0;
        // The parent has closed its write end, so a child that died without writing gives 0 here
        // instead of blocking the test.
        ASSERT_EQ(::read(pipes[i][0], &size, 1), 1);
        std::vector<uint8_t> blob(size);
        ASSERT_GT(size, 0);
        ASSERT_EQ(::read(pipes[i][0], blob.data(), size), static_cast<ssize_t>(size));
        ::close(pipes[i][0]);
        int status = 0;
        ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
        blobs.push_back(blob);
    }
    // A blob sealed under a key that lost the race would fail here. So would a thread whose seal
    // failed, since its blob stayed empty.
    for (const std::vector<uint8_t>& blob : blobs)
        EXPECT_EQ(Unseal(blob, {}), 0u);
    // The losers must also leave no temporary files behind.
    EXPECT_EQ(CommonTesting::NamesIn(m_state.Path() + "/keys"), std::vector<std::string>{"machine.key"});
}

}  // namespace
