#include "processor/spawn_operation.h"

#include "common/impersonation.h"
#include "common/test_account.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "platform/token.h"
#include "processor/error.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Processor::AutoRef;
using Processor::SpawnOperation;
using Processor::SpawnOperationCallback;
using Processor::String;

class Collector : public SpawnOperationCallback {
public:
    Processor::QueryResult QueryInterface(uint32_t number) override
    {
        return Processor::QueryFor<SpawnOperationCallback>(this, number);
    }
    void Output(const String& text, uint32_t stream) override
    {
        if (throwOnOutput)
            throw std::runtime_error("collector refused");
        (stream == kStandardOutput ? out : err) += text.ToWide();
        ++pieces;
    }
    std::u16string out;
    std::u16string err;
    int pieces = 0;
    bool throwOnOutput = false;
};

struct Ran {
    Common::Error result;
    std::string out;
    std::string err;
};

Ran RunOnce(const std::u16string& command, const std::u16string& arguments, const std::u16string& directory = u"")
{
    AutoRef<Collector> collector = Processor::Create<Collector>();
    AutoRef<SpawnOperation> op = SpawnOperation::Create(collector);
    op->SetCommand(String(command));
    if (!arguments.empty())
        op->SetArguments(String(arguments));
    if (!directory.empty())
        op->SetWorkingDirectory(String(directory));
    Ran r;
    r.result = op->Run();
    EXPECT_TRUE(r.result == op->GetError());
    r.out = Common::WideToUtf8(collector->out);
    r.err = Common::WideToUtf8(collector->err);
    return r;
}

class Spawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.Make("spawn-"));
        m_dir = m_temp.Path();
        ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    }
    // An executable script in the test's folder.
    std::u16string Script(const std::string& name, const std::string& body)
    {
        std::string path = m_dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return Common::Utf8ToWide(path);
    }

    CommonTesting::TempDir m_temp;
    std::string m_dir;
};

TEST_F(Spawn, BothStreamsExitCodesAndStartFailures)
{
    Ran ok = RunOnce(Script("ok", "printf 'вывод'; printf 'ошибка' >&2; exit 0"), u"");
    EXPECT_TRUE(ok.result == Common::Error::NoError());
    EXPECT_EQ(ok.out, "вывод");
    EXPECT_EQ(ok.err, "ошибка");

    Ran three = RunOnce(Script("three", "printf out; printf err >&2; exit 3"), u"");
    EXPECT_EQ(three.result.Code(), Processor::ErrorCode::kProcessExitCode);
    uint32_t text = 0;
    ASSERT_TRUE(three.result.CatalogueNumber(text));
    EXPECT_EQ(text, 1195u);
    int64_t exitCode = 0;
    ASSERT_TRUE(three.result.GetIntParameter("ExitCode", exitCode));
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(three.out, "out");
    EXPECT_EQ(three.err, "err");

    for (const std::u16string& missing :
         {Common::Utf8ToWide(m_dir + "/missing"), std::u16string(u"no-such-program-here"), std::u16string()}) {
        Ran failed = RunOnce(missing, u"x");
        EXPECT_EQ(failed.result.Code(), Processor::ErrorCode::kProcessStart);
        ASSERT_TRUE(failed.result.CatalogueNumber(text));
        EXPECT_EQ(text, 865u);
        Common::Error reason = failed.result.Reason();
        EXPECT_EQ(reason.Code(), Common::ErrorCode::kSystem);
        int64_t hr = 0;
        ASSERT_TRUE(reason.GetIntParameter("code", hr));
        EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070002u);
        EXPECT_EQ(failed.out + failed.err, "");
    }
}

TEST_F(Spawn, ArgumentsArriveUnchanged)
{
    std::u16string show = Script("show", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    const std::string pwned = m_dir + "/pwned";
    std::u16string arguments = u"\"two  words\" a;b \"$(touch " + Common::Utf8ToWide(pwned) +
                               u")\" `id` \"say \\\"hi\\\"\" 'single' back\\\\slash \"\" | & > x";
    Ran r = RunOnce(show, arguments);
    ASSERT_TRUE(r.result == Common::Error::NoError()) << Common::WideToUtf8(Common::ErrorLongText(r.result));
    EXPECT_EQ(r.out, "[two  words][a;b][$(touch " + pwned + ")][`id`][say \"hi\"]['single'][back\\\\slash][][|][&][>][x]");
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

TEST(SplitArguments, CommandLineRules)
{
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> words;
    } cases[] = {
        {u"", {}},
        {u"   \t ", {}},
        {u"a b\tc", {u"a", u"b", u"c"}},
        {u"  -x   -y  ", {u"-x", u"-y"}},
        {u"\"a b\" c", {u"a b", u"c"}},
        {u"pre\"mid dle\"post", {u"premid dlepost"}},
        {u"\"\"", {u""}},
        {u"\"a \"\" b\"", {u"a \" b"}},
        {u"\\\"a\\\"", {u"\"a\""}},
        {u"a\\\\b", {u"a\\\\b"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        {u"a\\\\\\\"b", {u"a\\\"b"}},
        {u"\"unclosed text", {u"unclosed text"}},
        {u"x;y $(id) `id` |&<>", {u"x;y", u"$(id)", u"`id`", u"|&<>"}},
    };
    for (const Case& c : cases) {
        std::vector<String> got = Processor::SplitArguments(String(c.text));
        std::vector<std::u16string> words;
        for (const String& w : got)
            words.push_back(w.ToWide());
        EXPECT_EQ(words, c.words) << Common::WideToUtf8(c.text);
    }
}

TEST(Utf8Stream, ACharacterCutBetweenPiecesStaysWhole)
{
    const std::string text = "aП\xF0\x9F\x98\x80z";  // 1, 2, 4 and 1 bytes
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        Processor::Utf8Stream stream;
        std::u16string out = stream.Feed(text.data(), cut).ToWide();
        out += stream.Feed(text.data() + cut, text.size() - cut).ToWide();
        out += stream.Finish().ToWide();
        EXPECT_EQ(out, u"aП\U0001F600z") << cut;
    }
    // Bytes one by one, and an end in the middle of a character.
    Processor::Utf8Stream stream;
    std::u16string out;
    for (char c : std::string("П\xD0"))
        out += stream.Feed(&c, 1).ToWide();
    out += stream.Finish().ToWide();
    EXPECT_EQ(out, u"П\uFFFD");
}

TEST_F(Spawn, ACallbackThatThrowsGetsItsErrorBackOnceTheChildEnded)
{
    std::string marker = m_dir + "/ended";
    std::u16string noisy = Script("noisy", "head -c 300000 /dev/zero | tr '\\0' x; touch '" + marker + "'; exit 4");
    AutoRef<Collector> collector = Processor::Create<Collector>();
    collector->throwOnOutput = true;
    AutoRef<SpawnOperation> op = SpawnOperation::Create(collector);
    op->SetCommand(String(noisy));
    EXPECT_THROW(op->Run(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(op->GetError().Code(), Processor::ErrorCode::kProcessExitCode);

    // Without a callback the output is dropped.
    AutoRef<SpawnOperation> quiet = SpawnOperation::Create(AutoRef<SpawnOperationCallback>());
    quiet->SetCommand(String(noisy));
    EXPECT_EQ(quiet->Run().Code(), Processor::ErrorCode::kProcessExitCode);
}

// The group handler hears of the running child's group, then of its end; its group is the
// one the child leads.
TEST_F(Spawn, TheGroupHandlerIsToldOfTheChildsGroupAndOfItsEnd)
{
    AutoRef<Collector> collector = Processor::Create<Collector>();
    AutoRef<SpawnOperation> op = SpawnOperation::Create(collector);
    op->SetCommand(String(Script("group", "cut -d' ' -f5 /proc/$$/stat")));
    std::vector<int> told;
    op->SetGroupHandler([&](int group) {
        told.push_back(group);
        if (group > 0) {
            EXPECT_EQ(::kill(group, 0), 0);
        }
    });
    ASSERT_TRUE(op->Run() == Common::Error::NoError());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_GT(told[0], 0);
    EXPECT_EQ(std::stoi(Common::WideToUtf8(collector->out)), told[0]);
    EXPECT_EQ(told[1], 0);

    // A child that does not start is no group.
    told.clear();
    op->SetCommand(String(Common::Utf8ToWide(m_dir + "/missing")));
    EXPECT_EQ(op->Run().Code(), Processor::ErrorCode::kProcessStart);
    EXPECT_TRUE(told.empty());
}

TEST_F(Spawn, TheChildGetsTheUsersEnvironmentNotTheServices)
{
    ASSERT_EQ(::setenv("AGENT_SPAWN_TEST_SECRET", "hidden", 1), 0);
    Ran r = RunOnce(u"env", u"", Common::Utf8ToWide(m_dir));
    ::unsetenv("AGENT_SPAWN_TEST_SECRET");
    ASSERT_TRUE(r.result == Common::Error::NoError());
    EXPECT_EQ(r.out.find("AGENT_SPAWN_TEST_SECRET"), std::string::npos) << r.out;
    std::string user;
    ASSERT_TRUE(Platform::LookupUserName(::geteuid(), user));
    EXPECT_NE(r.out.find("\nUSER=" + user + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PATH="), std::string::npos) << r.out;
}

// Run as root: a child started for a thread that acts for a test user takes that user's
// ids, groups and environment.
TEST_F(Spawn, AChildStartedUnderAUsersTokenRunsAsThatUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TestSupport::TestAccount account("sp");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0, gid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    ASSERT_TRUE(Platform::LookupGroupId(account.group, gid));
    Platform::TokenRef token = Platform::AccountToken(uid);
    ASSERT_TRUE(token);

    std::u16string ids = Script("ids", "id -u; id -G; printf '%s %s\\n' \"$USER\" \"$HOME\"");
    Ran asUser;
    {
        Common::TokenImpersonationScope scope(token);
        asUser = RunOnce(ids, u"");
    }
    ASSERT_TRUE(asUser.result == Common::Error::NoError())
        << Common::WideToUtf8(Common::ErrorLongText(asUser.result));
    struct passwd* pw = ::getpwnam(account.user.c_str());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(asUser.out,
              std::to_string(uid) + "\n" + std::to_string(gid) + "\n" + account.user + " " + pw->pw_dir + "\n");

    // The same thread afterwards starts children as the service again.
    Ran asService = RunOnce(ids, u"");
    EXPECT_EQ(asService.out.substr(0, 2), "0\n");

    // The user may not enter a folder that only root may.
    std::string closed = m_dir + "/closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    Ran denied;
    {
        Common::TokenImpersonationScope scope(token);
        denied = RunOnce(ids, u"", Common::Utf8ToWide(closed));
    }
    EXPECT_EQ(denied.result.Code(), Processor::ErrorCode::kProcessStart);
}

}  // namespace
