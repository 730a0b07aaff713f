#include "platform/cert_store.h"

#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "platform/system_error.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace Store = Platform::CertStore;
using CommonTesting::NamesIn;

namespace {

// Two self-signed certificates with their keys, made by the openssl command line.
struct Material {
    Material() : dir("certstore-material-")
    {
        ok = dir.Made();
        for (const char* name : {"one", "two"}) {
            std::string command = "cd '" + dir.Path() + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
                                  name + ".key -out " + name + ".pem -days 2 -subj /CN=" + name + " >/dev/null 2>&1" +
                                  " && openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der";
            ok = ok && std::system(command.c_str()) == 0;
        }
    }
    std::string Text(const std::string& name) const { return CommonTesting::ReadFile(dir.Path() + "/" + name); }
    std::vector<uint8_t> Bytes(const std::string& name) const
    {
        return CommonTesting::ReadBytes(dir.Path() + "/" + name);
    }
    CommonTesting::TempDir dir;
    bool ok = false;
};

const Material& Files()
{
    static Material m;
    return m;
}

std::string HexOf(const Store::ContextHandle& c)
{
    uint8_t hash[20];
    size_t size = sizeof hash;
    EXPECT_EQ(Store::GetSha1Hash(c, hash, size), 0u);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : hash) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Store::ContextHandle FromDer(const std::string& name)
{
    std::vector<uint8_t> der = Files().Bytes(name + ".der");
    Store::ContextHandle c;
    EXPECT_EQ(Store::CreateCertificate(Store::kX509Encoding, der.data(), der.size(), c), 0u);
    return c;
}

std::vector<Store::ContextHandle> All(const Store::StoreHandle& s)
{
    std::vector<Store::ContextHandle> out;
    for (Store::ContextHandle c = Store::EnumCertificates(s, nullptr); c; c = Store::EnumCertificates(s, c))
        out.push_back(c);
    return out;
}

class CertStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Files().ok);
        ASSERT_TRUE(state.Made());
    }
    std::string Folder(const std::string& relative) const { return state.Path() + "/certstores/" + relative; }
    CommonTesting::StateDir state{"certstore-test-"};
};

TEST_F(CertStoreTest, SystemStoresExistAsTheirFlagsSay)
{
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t error;
    } cases[] = {
        {"My", Store::kLocationLocalMachine | Store::kOpenExisting, 0},
        {"root", Store::kLocationCurrentUser | Store::kOpenExisting | Store::kReadOnly, 0},
        {"Custom", Store::kLocationLocalMachine | Store::kOpenExisting, Platform::kErrorFileNotFound},
        {"Custom", Store::kLocationLocalMachine | Store::kReadOnly, Platform::kErrorFileNotFound},
        {"Custom", Store::kLocationLocalMachine, 0},  // made now
        {"custom", Store::kLocationLocalMachine | Store::kOpenExisting, 0},
        {"CUSTOM", Store::kLocationLocalMachine | Store::kCreateNew, Platform::kErrorFileExists},
        {"My", 0x30000, Platform::kErrorInvalidParameter},
        {"..", Store::kLocationLocalMachine, Store::kErrorInvalidName},
        {"a/b", Store::kLocationLocalMachine, Store::kErrorInvalidName},
        {"", Store::kLocationLocalMachine, Store::kErrorInvalidName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store::StoreHandle s;
        EXPECT_EQ(Store::OpenSystemStore(c.name, c.flags, s), c.error);
        EXPECT_EQ(s != nullptr, c.error == 0);
    }
    EXPECT_EQ(NamesIn(Folder("LM")), (std::vector<std::string>{"Custom", "My"}));
    EXPECT_EQ(NamesIn(Folder("CU")), (std::vector<std::string>{"Root"}));
    struct stat st = {};
    ASSERT_EQ(::stat(Folder("LM/Custom").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    Store::StoreHandle s;
    std::string name;
    ASSERT_EQ(Store::OpenSystemStore("Custom", Store::kLocationLocalMachine | Store::kSetLocalizedName, s), 0u);
    EXPECT_EQ(Store::GetLocalizedName(s, name), 0u);
    EXPECT_EQ(name, "Custom");
    ASSERT_EQ(Store::OpenSystemStore("Custom", Store::kLocationLocalMachine, s), 0u);
    EXPECT_EQ(Store::GetLocalizedName(s, name), Store::kCryptNotFound);
}

TEST_F(CertStoreTest, FolderFilesAreReadWhateverTheirNameAndDamagedOnesPassedOver)
{
    std::filesystem::create_directories(Folder("LM/My"));
    CommonTesting::WriteFile(Folder("LM/My/both.crt"), Files().Text("one.pem") + Files().Text("two.pem"));
    CommonTesting::WriteFile(Folder("LM/My/damaged.pem"), std::string("-----BEGIN CERTIFICATE-----\nAAAA\n"));
    CommonTesting::WriteFile(Folder("LM/My/.~x.pem.tmp"), Files().Text("one.key") + Files().Text("one.pem"));
    std::filesystem::create_directories(Folder("LM/My/sub"));

    Store::StoreHandle s;
    ASSERT_EQ(Store::OpenSystemStore("My", Store::kLocationLocalMachine, s), 0u);
    std::vector<Store::ContextHandle> all = All(s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Store::AcquirePrivateKey(all[0]), Store::kCryptNoKeyProperty);  // the writer's temporary file is no part

    // Deleting one certificate of a file of two keeps the other in that file.
    ASSERT_EQ(Store::DeleteCertificate(all[0]), 0u);
    EXPECT_EQ(Store::DeleteCertificate(all[0]), 0u);  // gone already
    Store::StoreHandle again;
    ASSERT_EQ(Store::OpenSystemStore("My", Store::kLocationLocalMachine, again), 0u);
    std::vector<Store::ContextHandle> left = All(again);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(HexOf(left[0]), HexOf(FromDer("two")));
    EXPECT_EQ(CommonTesting::ReadFile(Folder("LM/My/both.crt")).find("PRIVATE KEY"), std::string::npos);
}

TEST_F(CertStoreTest, ReplacingACertificateKeepsItsKeyAndEnumerationPassesOverWhatWasDeleted)
{
    Store::StoreHandle file;
    CommonTesting::WriteFile(state.Path() + "/one-with-key.pem", Files().Text("one.key") + Files().Text("one.pem"));
    ASSERT_EQ(Store::OpenFileStore(state.Path() + "/one-with-key.pem", Store::kX509Encoding, 0, file), 0u);
    Store::ContextHandle withKey = Store::EnumCertificates(file, nullptr);
    ASSERT_TRUE(withKey);
    EXPECT_EQ(Store::AcquirePrivateKey(withKey), 0u);

    Store::StoreHandle my;
    ASSERT_EQ(Store::OpenSystemStore("My", Store::kLocationLocalMachine, my), 0u);
    ASSERT_EQ(Store::AddCertificate(my, withKey, Store::kAddReplaceExisting, nullptr), 0u);
    Store::ContextHandle stored;
    ASSERT_EQ(Store::AddCertificate(my, FromDer("one"), Store::kAddReplaceExisting, &stored), 0u);
    EXPECT_EQ(Store::AcquirePrivateKey(stored), 0u);
    EXPECT_EQ(Store::AddCertificate(my, FromDer("one"), Store::kAddNew, nullptr), Store::kCryptExists);
    const std::string file1 = Folder("LM/My/" + HexOf(stored) + ".pem");
    // The key block first, then the certificate block.
    const std::string text = CommonTesting::ReadFile(file1);
    EXPECT_EQ(text.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_NE(text.find("-----END PRIVATE KEY-----\n-----BEGIN CERTIFICATE-----\n"), std::string::npos);
    EXPECT_EQ(std::system(("openssl pkey -in '" + file1 + "' -noout >/dev/null 2>&1").c_str()), 0);

    ASSERT_EQ(Store::AddCertificate(my, FromDer("two"), Store::kAddReplaceExisting, nullptr), 0u);
    Store::ContextHandle first = Store::EnumCertificates(my, nullptr);
    ASSERT_TRUE(first);
    Store::ContextHandle second = Store::EnumCertificates(my, first);
    ASSERT_TRUE(second);
    ASSERT_EQ(Store::DeleteCertificate(first), 0u);
    ASSERT_EQ(Store::DeleteCertificate(second), 0u);
    EXPECT_FALSE(Store::EnumCertificates(my, first));
    EXPECT_TRUE(NamesIn(Folder("LM/My")).empty());

    Store::StoreHandle readOnly;
    ASSERT_EQ(Store::OpenSystemStore("My", Store::kLocationLocalMachine | Store::kReadOnly, readOnly), 0u);
    EXPECT_EQ(Store::AddCertificate(readOnly, withKey, Store::kAddReplaceExisting, nullptr),
              Platform::kErrorAccessDenied);
}

TEST_F(CertStoreTest, ThumbprintAndExportSizesFollowTheBufferRules)
{
    Store::ContextHandle one = FromDer("one");
    size_t size = 0;
    EXPECT_EQ(Store::GetSha1Hash(one, nullptr, size), 0u);
    EXPECT_EQ(size, 20u);
    uint8_t small[4];
    size = sizeof small;
    EXPECT_EQ(Store::GetSha1Hash(one, small, size), Platform::kErrorMoreData);
    EXPECT_EQ(size, 20u);

    Store::StoreHandle memory;
    ASSERT_EQ(Store::OpenMemoryStore(0, memory), 0u);
    ASSERT_EQ(Store::AddCertificate(memory, one, Store::kAddReplaceExisting, nullptr), 0u);
    size = 0;
    ASSERT_EQ(Store::ExportPfx(memory, "", Store::kExportPrivateKeys, nullptr, size), 0u);
    std::vector<uint8_t> blob(size - 1);
    size_t shortSize = blob.size();
    EXPECT_EQ(Store::ExportPfx(memory, "", Store::kExportPrivateKeys, blob.data(), shortSize),
              Platform::kErrorMoreData);
    blob.resize(size);
    ASSERT_EQ(Store::ExportPfx(memory, "", Store::kExportPrivateKeys, blob.data(), size), 0u);
    EXPECT_TRUE(Store::IsPfxBlob(blob.data(), blob.size()));
    // The openssl command line reads it under the empty password.
    const std::string path = state.Path() + "/export.pfx";
    CommonTesting::WriteFile(path, blob);
    EXPECT_EQ(std::system(("openssl pkcs12 -in '" + path + "' -passin pass: -nokeys -out /dev/null 2>/dev/null").c_str()),
              0);
    Store::StoreHandle back;
    const std::string empty;
    ASSERT_EQ(Store::ImportPfx(blob.data(), blob.size(), &empty, 0, back), 0u);
    ASSERT_EQ(All(back).size(), 1u);
    const std::string wrong = "wrong";
    EXPECT_EQ(Store::ImportPfx(blob.data(), blob.size(), &wrong, 0, back), Store::kErrorInvalidPassword);
    std::vector<uint8_t> der = Files().Bytes("one.der");
    EXPECT_FALSE(Store::IsPfxBlob(der.data(), der.size()));
}

TEST_F(CertStoreTest, FileStoresTakeTheFormsAskedFor)
{
    const std::string pem = state.Path() + "/one.pem", der = state.Path() + "/one.der", junk = state.Path() + "/junk";
    CommonTesting::WriteFile(pem, Files().Text("one.pem"));
    CommonTesting::WriteFile(der, Files().Bytes("one.der"));
    CommonTesting::WriteFile(junk, std::string("no certificate here\n"));
    Store::StoreHandle s;
    EXPECT_EQ(Store::OpenFileStore(pem, Store::kX509Encoding, 0, s), 0u);
    EXPECT_EQ(Store::OpenFileStore(der, Store::kX509Encoding, 0, s), 0u);
    EXPECT_EQ(Store::OpenFileStore(der, Store::kPkcs7Encoding, 0, s), Store::kCryptNoMatch);
    EXPECT_EQ(Store::OpenFileStore(junk, Store::kX509Encoding | Store::kPkcs7Encoding, 0, s), Store::kCryptNoMatch);
    EXPECT_EQ(Store::OpenFileStore(state.Path() + "/none", Store::kX509Encoding, 0, s), Platform::kErrorFileNotFound);
    EXPECT_EQ(Store::OpenFileStore(state.Path(), Store::kX509Encoding, 0, s), Platform::kErrorAccessDenied);
}

}  // namespace
