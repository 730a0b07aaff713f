// Component 179 through the real host with the agent's module, on a fresh state directory:
// events dispatched to the event manager become log entries, which a client reads back
// over the local pipe (the reply read by xmllint too) and clears, refused for a caller
// without the administrator right and granted to an administrator.
#include "binding/request.h"
#include "common/guid.h"
#include "common/test_account.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "events/event.h"
#include "events/event_manager.h"
#include "logs/log_view_manager.h"
#include "logs/records/log_records.h"
#include "platform/directory.h"
#include "platform/token.h"
#include "tests/harness/keeping_reply.h"
#include "tests/harness/served_host_test.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace LogViewManagement;
using EndToEnd::CallClient;

// Runs one scenario from end to end: a client dispatches three events, waits until the store
// reports them, reads back the newest two and clears the store. The log requests are built by hand
// from a method descriptor plus references that receive the results. The outcome is checked both
// in the replies and in the file names under the host's state directory. The test sets the
// fixture's client first, because the read and wait helpers fall back to it.
std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    Binding::Detail::MethodDescriptor d(kLogViewManagerId, number, kLogViewManagerName, name, 3, 1);
    d.SelectedVersion = 3;
    return d;
}

// A selection as a management client writes it (the agent only reads selections).
struct WireSelection {
    RowSelection selection;

    void Save(Serialization::Serializer& s) const
    {
        using Serialization::SaveField;
        const RowFilter& f = selection.Filter;
        Serialization::SerializerFieldScope filter(s, "Filter");
        SaveField(s, "TaskID", f.TaskID);
        SaveField(s, "TaskOwner", f.TaskOwner);
        SaveField(s, "TaskName", f.TaskName);
        SaveField(s, "PolicyID", f.PolicyID);
        SaveField(s, "InstanceID", f.InstanceID);
        SaveField(s, "InstanceType", f.InstanceType);
        SaveField(s, "InstanceName", f.InstanceName);
        SaveField(s, "MachineID", f.MachineID);
        SaveField(s, "MachineName", f.MachineName);
        SaveField(s, "Category", f.Category);
        SaveField(s, "Code", f.Code);
        SaveField(s, "SeverityFlags", f.SeverityFlags);
        SaveField(s, "StartDate", f.StartDate);
        SaveField(s, "FinishDate", f.FinishDate);
        // Closed by hand before the scope ends, so that the three fields below are written beside
        // the filter and not inside it.
        filter.Close();
        SaveField(s, "AscendingOrder", selection.AscendingOrder);
        SaveField(s, "StartOffset", selection.StartOffset);
        SaveField(s, "Limit", selection.Limit);
    }
    // Empty because the selection is passed as a const input and takes nothing from the reply.
    void Load(Serialization::Deserializer&) {}
};

// The same number gives the same GUID each time, so the test can call Job(0) again later to work
// out which file name to look for.
Common::GUID Job(uint32_t n)
{
    Common::GUID g;
    g.Data1 = 0x10C00000u + n;
    g.Data4[7] = 0x5A;
    return g;
}

// "Машина удалена с сервера управления.": an event whose message needs no data.
EventManagement::EventPtr MachineRemoved(const Common::GUID& job, int64_t time)
{
    EventManagement::EventPtr e = boost::make_shared<EventManagement::Event>();
    e->Type = 1;
    e->SubType = 3;
    e->Severity = 2;
    e->JobID = job;
    e->Time = time;
    return e;
}

class LogViewServed : public EndToEnd::ServedHostTest {
protected:
    std::string Module() const override { return EndToEnd::AgentModule(); }

    Common::Error GetLogs(const RowSelection& selection, uint32_t& total, LogRowList& rows,
                          std::string* packet = nullptr, CallClient* client = nullptr)
    {
        const WireSelection wire{selection};
        EndToEnd::KeepingReply request(Binding::Detail::MakeRequest<const WireSelection&, uint32_t&, LogRowList&>(
            Method(kGetLogs, "GetLogs"), {wire, "selection", 0}, {total, "totalRows", 2}, {rows, "rows", 0}));
        // Without a client of its own the call goes through m_client, which must already be set.
        Common::Error e = (client ? client : m_client.get())->Call(request);
        // The packet is handed over even when the call failed, so check the returned error before
        // trusting it.
        if (packet)
            *packet = request.Packet();
        return e;
    }
    // There is no default client here: the caller has to choose whose rights the clearing is tried
    // with.
    Common::Error ClearLogs(CallClient* client)
    {
        std::unique_ptr<Binding::Request> request =
            Binding::Detail::MakeRequest<>(Method(kClearLogs, "ClearLogs"));
        return client->Call(*request);
    }
    // Waits (bounded) until the store answers `count` rows in all.
    bool WaitForRows(uint32_t count)
    {
        RowSelection all;
        all.Limit = 100;
        // 500 tries with 20 ms between them give about ten seconds, plus the time of the calls. A
        // failed call counts as "not yet", and a total above the count never matches.
        for (int i = 0; i < 500; ++i) {
            uint32_t total = 0;
            LogRowList rows;
            if (GetLogs(all, total, rows).IsSuccess() && total == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::vector<std::string> StoredFiles(const std::string& folder)
    {
        std::vector<std::string> names;
        // A missing folder gives an empty list, just like an empty one, since the error text is
        // dropped. The names come sorted by ls, so two listings can be compared directly.
        TestShell::Result r = TestShell::Run("ls '" + m_host.State() + "/" + folder + "' 2>/dev/null");
        std::string name;
        for (char c : r.output) {
            if (c == '\n') {
                if (!name.empty())
                    names.push_back(name);
                name.clear();
            } else {
                name += c;
            }
        }
        return names;
    }

    std::unique_ptr<CallClient> m_client;
};

TEST_F(LogViewServed, DispatchedEventsAreReadBackAndClearedByAnAdministratorOnly)
{
    m_client = Client();
    ASSERT_TRUE(m_client);
    const int64_t base = 1700000000;
    for (uint32_t i = 0; i < 3; ++i) {
        // Times run against the order of dispatch: base+10 for job 0, base+9 for job 1, base+8 for
        // job 0 again. Newest first must therefore start with the event sent first, which sorting
        // by arrival would not give.
        std::unique_ptr<Binding::Request> dispatch =
            EventManagement::MakeDispatchRequest(MachineRemoved(Job(i % 2), base + 10 - i));
        ASSERT_TRUE(dispatch);
        Common::Error e = m_client->Call(*dispatch);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    }
    ASSERT_TRUE(WaitForRows(3));

    RowSelection newest;
    newest.AscendingOrder = false;
    newest.Limit = 2;
    uint32_t total = 0;
    LogRowList rows;
    std::string packet;
    Common::Error e = GetLogs(newest, total, rows, &packet);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    // The total counts every matching row, while the limit of 2 cuts only the rows returned.
    EXPECT_EQ(3u, total);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(base + 10, rows.front().Time);
    EXPECT_EQ(u"Машина удалена с сервера управления.", rows.front().Message);
    EXPECT_EQ(0xB50103u, rows.front().Code);
    TestShell::TempPath file("log-rows.xml");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before xmllint opens it.
    std::ofstream(file.Path(), std::ios::binary) << packet;
    TestShell::Result lint = TestShell::RunProgram({"xmllint", "--noout", file.Path()});
    EXPECT_EQ(0, lint.status) << lint.output;

    // Each job has its two GUID-named files.
    const std::string job0 = Common::GuidToString(Job(0));
    std::vector<std::string> events = StoredFiles("LogEvents");
    EXPECT_NE(std::find(events.begin(), events.end(), job0), events.end());
    // Three events but two files, because the first and third share job 0.
    EXPECT_EQ(2u, StoredFiles("LogContexts").size());

    // The refusal is checked only when the test runs as root; otherwise this block is skipped and
    // the test goes on.
    if (::geteuid() == 0) {
        TestSupport::TestAccount account("logs");
        ASSERT_TRUE(account.made);
        uint32_t uid = 0;
        ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
        std::unique_ptr<CallClient> user = Client(
            Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid))));
        ASSERT_TRUE(user);
        // The refused attempt has to come before the granted one, while there are still files that
        // could wrongly disappear.
        e = ClearLogs(user.get());
        EXPECT_EQ(0xb30001u, e.Code()) << Describe(e);
        // The text travels as its catalogue number.
        uint32_t text = 0;
        EXPECT_TRUE(e.CatalogueNumber(text));
        EXPECT_EQ(1321u, text);
        EXPECT_EQ(events, StoredFiles("LogEvents")) << "the files stay";
    }

    e = ClearLogs(m_client.get());
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_TRUE(StoredFiles("LogEvents").empty());
    EXPECT_TRUE(StoredFiles("LogContexts").empty());
    // The total still holds 3 from the earlier read, so the zero below has to come from this
    // reply.
    ASSERT_TRUE(GetLogs(newest, total, rows).IsSuccess());
    EXPECT_EQ(0u, total);
}

}  // namespace
