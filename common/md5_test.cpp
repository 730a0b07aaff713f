#include "common/md5.h"

#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Common::Md5::Compute;
using Common::Md5::ToHex;

TEST(Md5, Rfc1321TestSuite)
{
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToHex(Compute(std::string(c.input))), c.digest) << '"' << c.input << '"';
}

TEST(Md5, PiecewiseUpdatesEqualOneShot)
{
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + 3);
    Common::Md5::Digest whole = Compute(data);
    // Pieces that straddle the 64-byte blocks in different ways.
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 999u}) {
        Common::Md5::Context ctx;
        Common::Md5::Init(ctx);
        for (size_t pos = 0; pos < data.size(); pos += step)
            Common::Md5::Update(ctx, data.data() + pos, std::min(step, data.size() - pos));
        Common::Md5::Digest d;
        Common::Md5::Final(ctx, d.data());
        EXPECT_EQ(d, whole) << "step " << step;
    }
    // A context starts over after Init.
    Common::Md5::Context ctx;
    Common::Md5::Init(ctx);
    Common::Md5::Update(ctx, "junk", 4);
    Common::Md5::Init(ctx);
    Common::Md5::Update(ctx, "abc", 3);
    Common::Md5::Digest d;
    Common::Md5::Final(ctx, d.data());
    EXPECT_EQ(ToHex(d), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, AgreesWithOpenssl)
{
    CommonTesting::TempDir dir("md5_test_");
    ASSERT_TRUE(dir.Made());
    std::mt19937 rng(1321);
    for (size_t size : {0u, 1u, 55u, 56u, 64u, 65u, 4096u, 100003u}) {
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::string path = dir.Path() + "/f" + std::to_string(size);
        std::ofstream(path, std::ios::binary) << data;
        std::string out = TestShell::Run("openssl dgst -md5 -r " + path, TestShell::kErrorsInherited).output;
        ASSERT_GE(out.size(), 32u) << "openssl gave: " << out;
        EXPECT_EQ(out.substr(0, 32), ToHex(Compute(data))) << "size " << size;
        unlink(path.c_str());
    }
}

}  // namespace
