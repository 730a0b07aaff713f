// The wake-up notice with an injected sleep and reporter: one report, the 10 s delay asked
// for, and a failure of either kind logged once as 0xB2000B without leaving Execute.
#include "datasync/machine_bleat.h"

#include "common/testing/recording_sink.h"
#include "datasync/sync_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using MachineNotify::MachineBleat;

const Common::GUID kMachine = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");

// What the fake reporters were given, and the answer they return. It lives in the fixture because
// Execute destroys its reporter before the test can look.
struct Reports {
    std::vector<std::string> masters;
    std::vector<Common::GUID> ids;
    std::vector<std::u16string> names;
    Common::Error answer;
};

class FakeReporter : public MachineNotify::MachineReporter {
public:
    explicit FakeReporter(Reports& reports) : m_reports(reports) {}
    Common::Error Report(const Common::GUID& id, const MachineManagement::MachineInfo& info) override
    {
        m_reports.ids.push_back(id);
        m_reports.names.push_back(info.Name);
        return m_reports.answer;
    }

private:
    Reports& m_reports;
};

class MachineBleatTest : public ::testing::Test {
protected:
    // The factory is process-wide and the tests' lambdas capture the fixture, so it must not stay
    // installed after the fixture is gone.
    void TearDown() override { MachineNotify::SetMachineReporterFactory(MachineNotify::MachineReporterFactory()); }

    // The injected sleep notes the period and returns true at once, so the notice goes out without
    // the real 10 s wait.
    void Run()
    {
        MachineManagement::MachineInfo info;
        info.Name = u"agent-1";
        MachineBleat bleat("zdm.example", kMachine, info, [this](uint32_t ms) {
            sleeps.push_back(ms);
            return true;
        });
        EXPECT_NO_THROW(bleat.Execute());
    }
    // Counts the notice's failures in the sink and checks the level and text of each. It also
    // appends their causes to `causes`, which adds up over calls unless the caller clears it.
    size_t Failures(CommonTesting::RecordingSink& sink)
    {
        size_t n = 0;
        for (const auto& entry : sink.Errors()) {
            if (entry.error.Code() != DataSynchronization::ErrorCode::kBleatFailed)
                continue;
            ++n;
            EXPECT_EQ(entry.level, Common::Trace::kWarning);
            uint32_t text = 0;
            EXPECT_TRUE(entry.error.CatalogueNumber(text));
            EXPECT_EQ(text, DataSynchronization::ErrorCode::kTextBleatFailed);
            causes.push_back(entry.error.Reason().Code());
        }
        return n;
    }

    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> causes;
    Reports reports;
};

// The default Error in `reports.answer` is a success, so a log entry here would be a false
// failure.
TEST_F(MachineBleatTest, ReportsOnceAfterTheDelay)
{
    MachineNotify::SetMachineReporterFactory([this](const std::string& master) {
        reports.masters.push_back(master);
        return std::unique_ptr<MachineNotify::MachineReporter>(new FakeReporter(reports));
    });
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Run();
    EXPECT_EQ(sleeps, std::vector<uint32_t>{10000});
    EXPECT_EQ(reports.masters, std::vector<std::string>{"zdm.example"});
    ASSERT_EQ(reports.ids.size(), 1u);
    EXPECT_EQ(reports.ids[0], kMachine);
    EXPECT_TRUE(reports.names[0] == u"agent-1");
    EXPECT_EQ(Failures(*sink), 0u);
}

// Covers the three ways to fail: no factory, a factory that throws and a reporter that answers an
// error. The first two end with the same cause, 0x910001.
TEST_F(MachineBleatTest, FailuresAreLoggedOnceAndNeverThrown)
{
    struct Row {
        const char* what;
        bool installFactory;   // false: the default, as before the machine subsystem starts
        bool factoryThrows;    // the master cannot be reached
        uint32_t answerCode;   // what the reporter answers
        uint32_t cause;
    } rows[] = {
        {"no reporter installed", false, false, 0, 0x910001},
        {"unreachable master", true, true, 0, 0x910001},
        {"an error answered", true, false, 0xABC003, 0xABC003},
    };
    for (const Row& r : rows) {
        // The rows share one fixture, so what the row before collected has to go.
        causes.clear();
        reports = Reports();
        // Code 0 stands for success, used by the rows that fail before any reporter answers.
        reports.answer = r.answerCode ? Common::Error(1, r.answerCode, "refused") : Common::Error();
        if (r.installFactory) {
            // Copied so that the installed lambda, which outlives this pass of the loop, holds no
            // reference to the row.
            bool throws = r.factoryThrows;
            MachineNotify::SetMachineReporterFactory([this, throws](const std::string&) {
                if (throws)
                    throw Common::Error(1, 0x910001, "no connection");
                return std::unique_ptr<MachineNotify::MachineReporter>(new FakeReporter(reports));
            });
        } else {
            MachineNotify::SetMachineReporterFactory(MachineNotify::MachineReporterFactory());
        }
        // A new sink for each row, so the count of one below belongs to this row alone.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        Run();
        EXPECT_EQ(Failures(*sink), 1u) << r.what;
        EXPECT_EQ(causes, std::vector<uint32_t>{r.cause}) << r.what;
    }
}

}  // namespace
