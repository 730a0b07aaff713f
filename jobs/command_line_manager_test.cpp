// The command-line manager in process: the split rule of ExecuteCmdLine, the error of a
// failed child with and without output, the bound on the collected output, the refusal
// without a caller identity, and the stub's method table.
#include "jobs/command_line_manager_impl.h"

#include "binding/binding_error.h"
#include "common/impersonation.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "platform/token.h"
#include "processor/error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace CommandLineManagement;

std::string Utf8(const std::u16string& text) { return Common::WideToUtf8(text); }

TEST(CommandLineSplit, OnlyABlankSeparatesTheCommandFromItsArguments)
{
    const struct {
        const char16_t* line;
        const char16_t* command;
        const char16_t* arguments;
    } cases[] = {
        {u"  \"/opt/my tool/run\" -a -b  ", u"/opt/my tool/run", u"-a -b"},
        {u"\"/opt/my tool/run\"", u"/opt/my tool/run", u""},
        {u"\" x", u"", u"x"},
        {u"prog a  b", u"prog", u"a  b"},
        {u"prog", u"prog", u""},
        // A tab is a letter inside the text; around it, it is white space that is trimmed.
        {u"prog\ta b", u"prog\ta", u"b"},
        {u"\tprog\t", u"prog", u""},
        {u"\"a\"b\" c", u"a\"b", u"c"},
        {u"\"", u"", u""},
        {u"   ", u"", u""},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        const SplitCommand split = SplitCommandLine(c.line);
        EXPECT_EQ(Utf8(split.command), Utf8(c.command)) << Utf8(c.line);
        EXPECT_EQ(Utf8(split.arguments), Utf8(c.arguments)) << Utf8(c.line);
    }
}

TEST(CmdLineCallback, EachStreamKeepsItsFirstCharactersAndDropsTheRest)
{
    Processor::AutoRef<CmdLineCallback> callback = Processor::Create<CmdLineCallback>(4);
    callback->Output(Processor::String(u"ab"), Processor::SpawnOperationCallback::kStandardOutput);
    callback->Output(Processor::String(u"x"), 7);
    callback->Output(Processor::String(u"cdef"), Processor::SpawnOperationCallback::kStandardOutput);
    callback->Output(Processor::String(u"ghi"), Processor::SpawnOperationCallback::kStandardOutput);
    // A pair that the bound would cut is dropped whole.
    callback->Output(Processor::String(u"yz\U0001F600"), 1);
    EXPECT_EQ(Utf8(callback->StandardOutput()), "abcd");
    EXPECT_EQ(Utf8(callback->ErrorOutput()), "xyz");
    EXPECT_EQ(Processor::SpawnOperationCallback::kInterfaceNumber, 0x1A8E53u);
    EXPECT_TRUE(static_cast<bool>(callback->QueryInterface(0x1A8E53u)));
    EXPECT_FALSE(static_cast<bool>(callback->QueryInterface(0x1234u)));
}

class CommandLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.Make("command-lines-"));
        m_token = Platform::AccountToken(static_cast<uint32_t>(::geteuid()));
        ASSERT_TRUE(m_token);
    }
    // The call as a worker makes it: impersonating its caller (here the test's own user).
    Common::Error AsCaller(const std::u16string& command, const std::u16string& arguments,
                           const std::u16string& directory = u"")
    {
        Common::TokenImpersonationScope scope(m_token);
        return m_manager.Execute(command, arguments, directory);
    }
    static std::string ReasonText(const Common::Error& e)
    {
        const Common::Error reason = e.FindCause(ErrorCode::kCommandFailed);
        return reason.IsFailure() ? Utf8(reason.Text()) : "(no reason)";
    }

    CommonTesting::TempDir m_temp;
    Platform::TokenRef m_token;
    CommandLineManagerImpl m_manager;
};

TEST_F(CommandLines, AFailedChildCarriesItsOutputAsTheReason)
{
    const struct {
        const char16_t* script;
        uint32_t code;
        const char* reason;
    } cases[] = {
        {u"printf out; printf err >&2; exit 3", Processor::ErrorCode::kProcessExitCode,
         "Не удалось выполнить команду \"outerr\"."},
        {u"printf 'only {1} braces'\\''s' >&2; exit 2", Processor::ErrorCode::kProcessExitCode,
         "Не удалось выполнить команду \"only {1} braces's\"."},
        {u"exit 1", Processor::ErrorCode::kProcessExitCode, "(no reason)"},
        {u"printf fine; exit 0", 0, "(no reason)"},
    };
    for (const auto& c : cases) {
        const Common::Error e = AsCaller(u"/bin/sh", u"-c \"" + std::u16string(c.script) + u"\"");
        EXPECT_EQ(e.Code(), c.code) << Utf8(c.script);
        EXPECT_EQ(ReasonText(e), c.reason) << Utf8(c.script);
        if (c.code == 0) {
            EXPECT_TRUE(e == Common::Error::NoError());
        }
    }
}

TEST_F(CommandLines, ThePartsOfACommandLineReachTheChildAsWordsNotThroughAShell)
{
    const std::string made = m_temp.Path() + "/F";
    const Common::Error e = m_manager.ExecuteCmdLine(u"/bin/echo a;touch " + Common::Utf8ToWide(made), u"");
    // Without a caller nothing runs; with one, ";" is a letter of the argument.
    EXPECT_EQ(e.Code(), ErrorCode::kNoCaller);
    {
        Common::TokenImpersonationScope scope(m_token);
        const Common::Error ran =
            m_manager.ExecuteCmdLine(u"/bin/sh -c \"echo a;touch F; exit 4\"", Common::Utf8ToWide(m_temp.Path()));
        EXPECT_EQ(ran.Code(), Processor::ErrorCode::kProcessExitCode);
        EXPECT_EQ(ReasonText(ran), "Не удалось выполнить команду \"a\n\".");
        EXPECT_TRUE(std::filesystem::exists(made)) << "the working directory is the one given";
        std::filesystem::remove(made);
        EXPECT_TRUE(m_manager.ExecuteCmdLine(u"/bin/echo a;touch " + Common::Utf8ToWide(made), u"").IsSuccess());
    }
    EXPECT_FALSE(std::filesystem::exists(made));
}

TEST_F(CommandLines, WithoutACallerNothingStarts)
{
    const std::string made = m_temp.Path() + "/started";
    const Common::Error e = m_manager.Execute(u"/bin/touch", Common::Utf8ToWide(made), u"");
    EXPECT_EQ(e.Code(), ErrorCode::kNoCaller);
    int64_t code = 0;
    ASSERT_TRUE(e.Reason().GetIntParameter("code", code));
    EXPECT_EQ(static_cast<uint32_t>(code), 0x80070005u);
    EXPECT_FALSE(std::filesystem::exists(made));
}

TEST_F(CommandLines, OutputBeyondTheBoundIsReadAndDropped)
{
    // 3 MiB on each stream: the child ends, and the reason holds the first characters of each.
    const Common::Error e = AsCaller(
        u"/bin/sh", u"-c \"head -c 3145728 /dev/zero | tr '\\0' o; head -c 3145728 /dev/zero | tr '\\0' e >&2; exit 5\"");
    ASSERT_EQ(e.Code(), Processor::ErrorCode::kProcessExitCode);
    const std::u16string reason = e.FindCause(ErrorCode::kCommandFailed).Text();
    const std::u16string expected = std::u16string(kOutputLimit, u'o') + std::u16string(kOutputLimit, u'e');
    ASSERT_NE(reason.find(expected), std::u16string::npos);
    EXPECT_LT(reason.size(), expected.size() + 64);
}

TEST(CommandLineStub, OnlyMethodsOneAndTwoAreServed)
{
    CommandLineManagerImpl manager;
    CommandLineManagerComponentStub stub(&manager);
    EXPECT_EQ(stub.GetComponentInfo().GetComponentId(), kCommandLineManagerId);
    EXPECT_EQ(stub.GetComponentInfo().GetHighestVersion(), 1u);
    EXPECT_EQ(stub.GetComponentInfo().GetLowestVersion(), 1u);
    uint64_t entry = 0;
    Common::Error result;
    stub.GetComponentInfo().GetMethodInfo(result, 3, entry);
    EXPECT_EQ(result.Code(), 0xB9000Cu);
    std::unique_ptr<Core::Routine> routine;
    try {
        stub.CreateRoutine(routine, 3, nullptr, 0, 1, boost::weak_ptr<Core::CompletionHandler>());
        ADD_FAILURE() << "method 3 was served";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0xAD000Bu);
    }
    EXPECT_EQ(manager.GetNumber(), 167u);
    EXPECT_EQ(manager.GetName(), "CommandLineManager");
    EXPECT_EQ(manager.Find<CommandLineManager>(), static_cast<CommandLineManager*>(&manager));
}

}  // namespace
