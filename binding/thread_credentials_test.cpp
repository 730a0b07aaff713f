// Credentials providers per thread: found by the file layer's callback on the registering
// thread only, handed to the refusing object as the "SPWD" request, and the thread's
// earlier callback put back when the registration ends.
#include "binding/thread_credentials.h"

#include "common/file_object.h"
#include "common/impersonation.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "fs/file_system.h"
#include "fs/winnt_dir.h"
#include "platform/directory.h"
#include "platform/token.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A network object that keeps what it was handed.
class RefusingObject : public file_object {
public:
    explicit RefusingObject(const std::u16string& path) : m_path(path) {}
    std::u16string GetPath() const override { return m_path; }
    Common::Error Control(const void* request) override
    {
        uint32_t tag = 0;
        std::memcpy(&tag, request, sizeof tag);
        const FileControlPassword* record = static_cast<const FileControlPassword*>(request);
        handed.push_back({tag, record->userName ? record->userName : u"", record->password ? record->password : u"",
                          record->reserved});
        return Common::Error();
    }

    struct Handed {
        uint32_t tag;
        std::u16string user, password;
        uintptr_t reserved;
    };
    std::vector<Handed> handed;

private:
    std::u16string m_path;
};

class Provider : public Binding::CredentialsProvider {
public:
    bool GetCredentials(const std::u16string& target, std::u16string& userName, std::u16string& password) override
    {
        asked.push_back({target, userName});
        if (!answers)
            return false;
        userName = u"DOMAIN\\backup";
        password = u"s3cret";
        return true;
    }

    bool answers = true;
    std::vector<std::pair<std::u16string, std::u16string>> asked;
};

bool OtherCallback(file_object*, const std::u16string&) { return false; }
bool ProcessCallback(file_object*, const std::u16string&) { return false; }

void ClearCallbacks()
{
    SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_THREAD);
    SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_PROCESS);
}

// Each test leaves the file layer's settings of its thread and process as it found them.
class ThreadCredentials : public ::testing::Test {
protected:
    void TearDown() override { ClearCallbacks(); }
};

TEST_F(ThreadCredentials, TheRegisteringThreadsProviderAnswersTheRefusedObject)
{
    Provider provider;
    uint32_t registration = 0;
    Binding::RegisterThreadCredentialsProvider(registration, &provider);
    EXPECT_NE(registration, 0u);
    ASSERT_EQ(GetCredentialsCallback(), &Binding::ProvideThreadCredentials);

    RefusingObject object(u"\\\\server\\share\\folder");
    EXPECT_TRUE(GetCredentialsCallback()(&object, std::u16string()));
    ASSERT_EQ(provider.asked.size(), 1u);
    EXPECT_EQ(provider.asked[0].first, u"\\\\server\\share\\folder");
    EXPECT_EQ(provider.asked[0].second, u"");
    ASSERT_EQ(object.handed.size(), 1u);
    EXPECT_EQ(object.handed[0].tag, 0x44575053u) << "\"SPWD\" as its four bytes";
    EXPECT_EQ(object.handed[0].user, u"DOMAIN\\backup");
    EXPECT_EQ(object.handed[0].password, u"s3cret");
    EXPECT_EQ(object.handed[0].reserved, 0u);

    // Another thread's callback finds no registration of its own.
    bool answered = true;
    std::thread([&] { answered = Binding::ProvideThreadCredentials(&object, std::u16string()); }).join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(provider.asked.size(), 1u);

    provider.answers = false;
    EXPECT_FALSE(Binding::ProvideThreadCredentials(&object, std::u16string()));
    EXPECT_EQ(object.handed.size(), 1u) << "a declining provider hands nothing";
    EXPECT_FALSE(Binding::ProvideThreadCredentials(nullptr, std::u16string()));

    Binding::UnregisterThreadCredentialsProvider(registration);
    provider.answers = true;
    EXPECT_FALSE(Binding::ProvideThreadCredentials(&object, std::u16string()));
}

TEST_F(ThreadCredentials, UnregisteringPutsTheThreadsEarlierCallbackBack)
{
    struct Case {
        const char* what;
        CredentialsCallback thread;   // the thread's own setting before
        CredentialsCallback process;  // the process-wide one
        int registrations;
        CredentialsCallback after;    // what applies to the thread afterwards
    } cases[] = {
        {"its own callback", &OtherCallback, nullptr, 1, &OtherCallback},
        {"none: the process-wide one applies again", nullptr, &ProcessCallback, 1, &ProcessCallback},
        {"none at all", nullptr, nullptr, 1, nullptr},
        {"registered twice", &OtherCallback, &ProcessCallback, 2, &OtherCallback},
    };
    for (const Case& c : cases) {
        SetCredentialsCallback(c.thread, CREDENTIALS_CALLBACK_THREAD);
        SetCredentialsCallback(c.process, CREDENTIALS_CALLBACK_PROCESS);
        Provider first, second;
        uint32_t registration = 0;
        Binding::RegisterThreadCredentialsProvider(registration, &first);
        if (c.registrations > 1)
            Binding::RegisterThreadCredentialsProvider(registration, &second);
        RefusingObject object(u"\\\\server\\share");
        EXPECT_TRUE(Binding::ProvideThreadCredentials(&object, std::u16string())) << c.what;
        EXPECT_EQ(first.asked.size(), c.registrations > 1 ? 0u : 1u) << c.what << ": the later provider replaces";
        Binding::UnregisterThreadCredentialsProvider(registration);
        EXPECT_EQ(GetCredentialsCallback(), c.after) << c.what;
        ClearCallbacks();
    }
}

TEST_F(ThreadCredentials, UnregisteringFromAnotherThreadRemovesOnlyTheEntry)
{
    Provider provider;
    uint32_t registration = 0;
    Binding::RegisterThreadCredentialsProvider(registration, &provider);
    std::thread([registration] {
        Binding::UnregisterThreadCredentialsProvider(registration);
        Binding::UnregisterThreadCredentialsProvider(registration);  // gone already: nothing happens
        Binding::UnregisterThreadCredentialsProvider(0);
    }).join();
    EXPECT_EQ(GetCredentialsCallback(), &Binding::ProvideThreadCredentials) << "the thread's setting is its own";
    RefusingObject object(u"\\\\server\\share");
    EXPECT_FALSE(Binding::ProvideThreadCredentials(&object, std::u16string()));
    EXPECT_TRUE(provider.asked.empty());
}

// Through the file layer: a network folder that refuses the thread is listed with the
// credentials that the registered provider gives (the test acts as the user nobody).
TEST_F(ThreadCredentials, ARefusedNetworkFolderIsListedWithTheProvidersCredentials)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Platform::TokenRef nobody = Platform::AccountToken(65534);
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    CommonTesting::TempDir temp;
    ASSERT_TRUE(temp.Make("agent_credentials_"));
    const std::string root = temp.Path();
    ASSERT_TRUE(Platform::CreateDirectories(root + "/srv/share/secret"));
    for (const std::string& folder : {root, root + "/srv", root + "/srv/share"})
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
    CommonTesting::WriteFile(root + "/srv/share/secret/s.txt", "secret");
    ::setenv("AGENT_NETWORK_ROOT", root.c_str(), 1);
    std::u16string loggedOnAs, loggedOnWith;
    FileSystem::SetNetworkLogon([&](const std::u16string& user, const std::u16string& password, Common::Error&) {
        loggedOnAs = user;
        loggedOnWith = password;
        return Platform::ProcessToken();
    });

    Provider provider;
    uint32_t registration = 0;
    Binding::RegisterThreadCredentialsProvider(registration, &provider);
    {
        Common::ImpersonationGuard asNobody(nobody);
        Common::Error error;
        std::unique_ptr<winnt_dir> share = winnt_dir::ForPath(u"\\\\srv\\share", "/", error);
        ASSERT_TRUE(share);
        i_dir::dir_ptr secret = share->OpenDir(u"secret");
        ASSERT_TRUE(secret);
        i_dir::iterator_ptr it = secret->List();
        EXPECT_TRUE(it);
    }
    Binding::UnregisterThreadCredentialsProvider(registration);
    FileSystem::SetNetworkLogon(FileSystem::NetworkLogon());
    ::unsetenv("AGENT_NETWORK_ROOT");

    ASSERT_EQ(provider.asked.size(), 1u);
    EXPECT_EQ(provider.asked[0].first, u"\\\\srv\\share\\secret");
    EXPECT_EQ(loggedOnAs, u"DOMAIN\\backup");
    EXPECT_EQ(loggedOnWith, u"s3cret");
}

}  // namespace
