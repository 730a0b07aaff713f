// The machine identifier as fresh processes see it: each case runs the probe (one process
// per run) on its own state directory and reads the registry with the registry tool.
#include "common/guid.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TestShell::Result;

const char* const kKey = "HKLM\\Software\\Vornite\\PlateMarshal\\Settings\\MachineManager";
const char* const kValue = "CurrentMachineID";

struct ProbeRun {
    int status = -1;
    std::vector<std::string> answers;  // the last round's
    std::vector<std::string> firstRound;  // before "retry", when there was one
    std::string output;                   // everything, trace lines included
};

class MachineId : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("zul-machine-id-")); }

    ProbeRun Probe(int threads, const std::string& thenRemove = std::string())
    {
        std::vector<std::string> args = {MACHINE_ID_PROBE, AGENT_RESOURCE_XML, m_state.Path(), std::to_string(threads)};
        if (!thenRemove.empty())
            args.insert(args.end(), {"--then-remove", thenRemove});
        Result r = TestShell::RunProgram(args, TestShell::kErrorsCaptured);
        ProbeRun run;
        run.status = r.status;
        run.output = r.output;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            if (line == "retry")
                run.firstRound.swap(run.answers);
            else if (line.compare(0, 7, "answer ") == 0)
                run.answers.push_back(line.substr(7));
        }
        return run;
    }

    Result Reg(std::vector<std::string> args)
    {
        args.insert(args.begin(), {AGENT_REG_TOOL, "--state", m_state.Path()});
        return TestShell::RunProgram(args, TestShell::kErrorsDiscarded);
    }

    std::string StoredText()
    {
        Result r = Reg({"get", kKey, kValue});
        return r.status == 0 ? r.output : "(status " + std::to_string(r.status) + ")";
    }

    static bool IsGuidText(const std::string& text)
    {
        Common::GUID g;
        return Common::Guid::Parse(text, g) && Common::GuidToString(g) == text;
    }

    CommonTesting::TempDir m_state;
};

TEST_F(MachineId, FirstCallCreatesStoresAndKeeps)
{
    ProbeRun first = Probe(1);
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_EQ(first.answers.size(), 1u);
    const std::string id = first.answers[0];
    EXPECT_TRUE(IsGuidText(id)) << id;
    EXPECT_EQ(StoredText(), "sz\t" + id + "\n");
    // A fresh id of a fresh machine is no replacement: nothing said about it.
    EXPECT_EQ(first.output.find("is not a GUID"), std::string::npos) << first.output;

    ProbeRun second = Probe(1);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.answers, std::vector<std::string>{id});
}

TEST_F(MachineId, StoredIdIsReadAsItStands)
{
    // Lower case is a GUID too: it is read, answered in the one text form, and left stored.
    ASSERT_EQ(Reg({"set", kKey, kValue, "sz", "0f8fad5b-d9cb-469f-a165-70867728950e"}).status, 0);
    ProbeRun run = Probe(1);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.answers, std::vector<std::string>{"0F8FAD5B-D9CB-469F-A165-70867728950E"});
    EXPECT_EQ(StoredText(), "sz\t0f8fad5b-d9cb-469f-a165-70867728950e\n");
}

TEST_F(MachineId, TextThatIsNoGuidIsReplacedAndLogged)
{
    ASSERT_EQ(Reg({"set", kKey, kValue, "sz", "not-a-guid"}).status, 0);
    ProbeRun run = Probe(1);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.answers.size(), 1u);
    const std::string id = run.answers[0];
    EXPECT_TRUE(IsGuidText(id)) << id;
    EXPECT_EQ(StoredText(), "sz\t" + id + "\n");
    // Level 1, with the text that was there and the one that replaces it.
    EXPECT_NE(run.output.find("L1 [0:0] The stored machine identifier \"not-a-guid\" is not a GUID; it is replaced by " +
                              id + "."),
              std::string::npos)
        << run.output;
}

TEST_F(MachineId, ThreadsOfAFreshMachineShareOneId)
{
    ProbeRun run = Probe(8);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.answers.size(), 8u);
    std::set<std::string> distinct(run.answers.begin(), run.answers.end());
    ASSERT_EQ(distinct.size(), 1u) << run.output;
    EXPECT_EQ(StoredText(), "sz\t" + *distinct.begin() + "\n");
}

TEST_F(MachineId, StoreThatCannotBeWrittenFailsAndTheNextCallTriesAgain)
{
    // A folder where the registry's database file belongs: nothing can be read or written.
    const std::string db = m_state.Path() + "/registry.db";
    ASSERT_EQ(::mkdir(db.c_str(), 0700), 0);
    ProbeRun failed = Probe(2);
    EXPECT_EQ(failed.status, 1);
    ASSERT_EQ(failed.answers.size(), 2u) << failed.output;
    for (const std::string& a : failed.answers)
        EXPECT_EQ(a.compare(0, 17, "error 0x7F0001 0x"), 0) << a;

    // The obstacle goes after the first failure; the same process then gets an id.
    ProbeRun retried = Probe(2, db);
    ASSERT_EQ(retried.status, 0) << retried.output;
    ASSERT_EQ(retried.firstRound.size(), 2u) << retried.output;
    EXPECT_EQ(retried.firstRound[0].compare(0, 14, "error 0x7F0001"), 0);
    ASSERT_EQ(retried.answers.size(), 2u);
    EXPECT_EQ(retried.answers[0], retried.answers[1]);
    EXPECT_EQ(StoredText(), "sz\t" + retried.answers[0] + "\n");
}

}  // namespace
