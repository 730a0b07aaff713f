// Component 179's stub: requests laid out by hand reach a fake log view through the
// routines, and the replies carry what the method left.
#include "logs/log_view_manager.h"

#include "binding/testing/loopback.h"
#include "common/testing/code_of.h"
#include "common/testing/xml_budget.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;
using BindingTesting::RecordingHandler;
using SerializationTesting::Text;

// Keeps what it was called with and answers what it is told.
class FakeLogView : public LogViewManager {
public:
    // Records the in-out arguments before overwriting them, so a test can tell what the stub
    // passed in from what the method left. The recording fields are mutable because the interface
    // makes this method const.
    Common::Error GetLogs(const RowSelection& selection, uint32_t& totalRows, LogRowList& rows) const override
    {
        ++calls;
        seenSelection = selection;
        seenTotalRows = totalRows;
        seenRows = rows;
        // Deliberately unrelated to the number of rows: a 12 in the reply can have come from here,
        // not from counting the list.
        totalRows = 12;
        rows = replyRows;
        return result;
    }
    Common::Error ClearLogs() override
    {
        ++calls;
        ++clears;
        return result;
    }
    Common::Error GetStatistics(const StatisticsFilter& filter, StatisticsEntryList& statistics) const override
    {
        ++calls;
        seenFilter = filter;
        // Two default entries are enough to show that the list is written item by item.
        statistics.assign(2, StatisticsEntry());
        return result;
    }
    Common::Error GetTotalStatistics(TotalStatistics& statistics) const override
    {
        ++calls;
        statistics.AllLogsCount = 99;
        return result;
    }

    // Success unless a test sets it. All four methods return it, but they still fill their
    // outputs, so a failing call leaves values that the stub has to hold back.
    Common::Error result;
    LogRowList replyRows;
    mutable int calls = 0;
    int clears = 0;
    mutable RowSelection seenSelection;
    mutable uint32_t seenTotalRows = 0;
    mutable LogRowList seenRows;
    mutable StatisticsFilter seenFilter;
};

// Puts the root element around the request. The bytes carry no terminating zero; their length is
// passed separately.
std::vector<uint8_t> Packet(const std::string& inner)
{
    const std::string text = "<XML_SERIALIZER>" + inner + "</XML_SERIALIZER>";
    return std::vector<uint8_t>(text.begin(), text.end());
}

class LogViewStub : public ::testing::Test {
protected:
    // Makes and runs the routine of a request; the reply lands in `handler`.
    void Call(uint32_t method, const std::string& inner, uint64_t version = 3)
    {
        std::vector<uint8_t> body = Packet(inner);
        std::unique_ptr<Core::Routine> routine;
        stub.CreateRoutine(routine, method, body.data(), body.size(), version, handler);
        // ASSERT returns from this helper alone, so the test goes on after a failure here and its
        // own checks must notice that nothing ran.
        ASSERT_NE(routine, nullptr);
        // Dropped after the run: tests look at the result the handler received, which is what a
        // caller would get.
        Common::Error result;
        routine->Run(result);
    }

    FakeLogView view;
    // Holds a pointer to the view, which therefore has to be declared before it and so outlives
    // it.
    LogViewManagerComponentStub stub{&view};
    boost::shared_ptr<RecordingHandler> handler = boost::make_shared<RecordingHandler>();
};

TEST_F(LogViewStub, ItsComponent)
{
    EXPECT_EQ(stub.ComponentId(), 179u);
    EXPECT_EQ(stub.ComponentName(), "LogViewManager");
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    // Compares addresses: the stub must hand out the one shared instance, not an equal copy.
    EXPECT_EQ(&info, &Core::ComponentInfoImpl<179>::Instance());
    EXPECT_EQ(info.GetHighestVersion(), 3u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
}

TEST_F(LogViewStub, UnknownMethodNumbers)
{
    // The body is a well-formed GetLogs request, so the refusal can come from the method number
    // alone.
    for (uint32_t method : {0u, 5u}) {
        std::unique_ptr<Core::Routine> routine;
        std::vector<uint8_t> body = Packet("<request_LogViewManager_GetLogs/>");
        try {
            stub.CreateRoutine(routine, method, body.data(), body.size(), 3, handler);
            // Reached when no exception came, which would otherwise pass unnoticed because the
            // checks sit in the handler below.
            ADD_FAILURE() << method;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0xAD000Bu) << method;
            EXPECT_EQ(e.NarrowText(), "ERROR_UNKNOWN_COMPONENT_METHOD");
        }
        // The throw must leave the caller's pointer empty, so that no half-made routine can be
        // run.
        EXPECT_EQ(routine, nullptr);
    }
    EXPECT_EQ(view.calls, 0);
}

// Without "selection" the query runs with the default; "totalRows" is not read whatever the
// request says; the reply holds the count and the rows the method left.
TEST_F(LogViewStub, GetLogsWithoutSelection)
{
    LogRow row;
    row.Message = u"kept";
    row.Time = 42;
    view.replyRows = {row};
    // The 77 is a decoy: were it read, the method would see it in place of 0.
    Call(kGetLogs, "<request_LogViewManager_GetLogs><totalRows>77</totalRows><rows><list/></rows>"
                   "</request_LogViewManager_GetLogs>");
    ASSERT_EQ(view.calls, 1);
    EXPECT_EQ(view.seenSelection, RowSelection());
    EXPECT_EQ(view.seenTotalRows, 0u);
    EXPECT_TRUE(view.seenRows.empty());

    ASSERT_EQ(handler->calls, 1);
    EXPECT_TRUE(handler->result.IsSuccess());
    auto d = Serialization::CreateXMLPacketDeserializer(handler->body.data(),
                                                        static_cast<uint32_t>(handler->body.size()), 3);
    // The scope stays open until the end of the test, as the result, the count and the rows are
    // all read as fields inside it.
    Serialization::DeserializerFieldScope reply(*d, "reply_LogViewManager_GetLogs");
    // Starts as a failure, so that success afterwards proves the field was really read and not
    // left at its initial value.
    Common::Error result(1, 1);
    d->Read("result", result);
    EXPECT_TRUE(result.IsSuccess());
    uint32_t total = 0;
    d->Read("totalRows", total);
    EXPECT_EQ(total, 12u);
    LogRowList rows;
    // The "rows" field is entered here because LoadLogRowList reads the list from the current
    // position and does not look for the field itself.
    Serialization::DeserializerFieldScope rowsField(*d, "rows");
    LoadLogRowList(*d, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front(), row);
    // Each row is an item of version 3 (the reply is written under the flags word 0).
    EXPECT_NE(Text(handler->body).find("<rows>\r\n      <list>\r\n        <item version=\"3\">"), std::string::npos)
        << Text(handler->body);
}

TEST_F(LogViewStub, GetLogsReadsTheSelectionAndTheRows)
{
    // Two fields carry values, the owner "root" and the severity flags 4; the others are marked
    // null. There is no JobID element at all, and the selection must still count as complete under
    // version 3.
    const std::string filter =
        "<Filter>"
        "<TaskID><optional_type><is_null>1</is_null></optional_type></TaskID>"
        "<TaskOwner><optional_type><is_null>0</is_null><value>root</value></optional_type></TaskOwner>"
        "<TaskName><optional_type><is_null>1</is_null></optional_type></TaskName>"
        "<PolicyID><optional_type><is_null>1</is_null></optional_type></PolicyID>"
        "<InstanceID><optional_type><is_null>1</is_null></optional_type></InstanceID>"
        "<InstanceType><optional_type><is_null>1</is_null></optional_type></InstanceType>"
        "<InstanceName><optional_type><is_null>1</is_null></optional_type></InstanceName>"
        "<MachineID><optional_type><is_null>1</is_null></optional_type></MachineID>"
        "<MachineName><optional_type><is_null>1</is_null></optional_type></MachineName>"
        "<Category><optional_type><is_null>1</is_null></optional_type></Category>"
        "<Code><optional_type><is_null>1</is_null></optional_type></Code>"
        "<SeverityFlags><optional_type><is_null>0</is_null><value>4</value></optional_type></SeverityFlags>"
        "<StartDate><optional_type><is_null>1</is_null></optional_type></StartDate>"
        "<FinishDate><optional_type><is_null>1</is_null></optional_type></FinishDate>"
        "</Filter>";
    // Unlike totalRows, rows sent in the request do reach the method. The distinctive message "in"
    // identifies this one.
    const std::string row = "<item><TaskID>00000000-0000-0000-0000-000000000000</TaskID><TaskName/><TaskOwner/>"
                            "<PolicyID>00000000-0000-0000-0000-000000000000</PolicyID><PolicyName/>"
                            "<InstanceID>00000000-0000-0000-0000-000000000000</InstanceID><InstanceType>0</InstanceType>"
                            "<InstanceName/><MachineID>00000000-0000-0000-0000-000000000000</MachineID><MachineName/>"
                            "<Code>5</Code><Severity>1</Severity><Category/><Message>in</Message><Time>1</Time></item>";
    // The numbers 3 and 9 differ from each other, so swapping offset and limit would show.
    Call(kGetLogs, "<request_LogViewManager_GetLogs><selection>" + filter +
                       "<AscendingOrder>0</AscendingOrder><StartOffset>3</StartOffset><Limit>9</Limit></selection>"
                       "<rows><list>" + row + "</list></rows></request_LogViewManager_GetLogs>");
    ASSERT_EQ(view.calls, 1);
    EXPECT_FALSE(view.seenSelection.AscendingOrder);
    EXPECT_EQ(view.seenSelection.StartOffset, 3u);
    EXPECT_EQ(view.seenSelection.Limit, 9u);
    EXPECT_EQ(view.seenSelection.Filter.TaskOwner.Value(), u"root");
    EXPECT_EQ(view.seenSelection.Filter.SeverityFlags.Value(), 4u);
    EXPECT_TRUE(view.seenSelection.Filter.TaskID.IsNull());
    // An element missing from the text ends up null, just like TaskID, which is present and marked
    // null.
    EXPECT_TRUE(view.seenSelection.Filter.JobID.IsNull());
    ASSERT_EQ(view.seenRows.size(), 1u);
    EXPECT_EQ(view.seenRows.front().Message, u"in");
}

// A selection that lacks a field under interface version 3 is not half read: the query
// runs with the whole default. Under version 0 the missing field keeps its default alone.
TEST_F(LogViewStub, AnIncompleteSelectionFollowsTheVersion)
{
    // The text has no Limit, and its Filter is empty. The same request is sent twice, so the
    // version alone accounts for the different outcome.
    const std::string request = "<request_LogViewManager_GetLogs><selection><Filter/><AscendingOrder>0</AscendingOrder>"
                                "<StartOffset>3</StartOffset></selection></request_LogViewManager_GetLogs>";
    Call(kGetLogs, request, 3);
    // The order and the offset 3 were readable, yet they are dropped with the rest: a partly
    // applied selection would answer a query nobody asked.
    EXPECT_EQ(view.seenSelection, RowSelection());
    // Version 0 lies below the lowest version the stub announces, but making a routine with it
    // still works. The order and the offset are kept, and Limit falls back to 0.
    Call(kGetLogs, request, 0);
    EXPECT_FALSE(view.seenSelection.AscendingOrder);
    EXPECT_EQ(view.seenSelection.StartOffset, 3u);
    EXPECT_EQ(view.seenSelection.Limit, 0u);
}

TEST_F(LogViewStub, AFailedMethodWritesOnlyItsResult)
{
    // The fake still sets the count to 12 when it fails, so its absence from the reply shows that
    // the stub left it out.
    view.result = Common::Error(7, 0xB30002);
    Call(kGetLogs, "<request_LogViewManager_GetLogs/>");
    ASSERT_EQ(handler->calls, 1);
    // The method's error reaches the handler as the result of the call, besides being written into
    // the body.
    EXPECT_EQ(handler->result.Code(), 0xB30002u);
    const std::string reply = Text(handler->body);
    EXPECT_NE(reply.find("<result>"), std::string::npos);
    // Searching for the bare name instead of a whole tag also catches a field written with
    // attributes or left empty.
    EXPECT_EQ(reply.find("totalRows"), std::string::npos);
    EXPECT_EQ(reply.find("rows"), std::string::npos);
}

// Sends one request to each method other than GetLogs and checks that the reply belongs to it. The
// handler is shared, so its body is examined before the next call.
TEST_F(LogViewStub, TheOtherMethods)
{
    Call(kClearLogs, "<request_LogViewManager_ClearLogs/>");
    EXPECT_EQ(view.clears, 1);
    EXPECT_NE(Text(handler->body).find("reply_LogViewManager_ClearLogs"), std::string::npos);

    Call(kGetStatistics, "<request_LogViewManager_GetStatistics><filter><StartTime>10</StartTime>"
                         "<PeriodDuration>60</PeriodDuration><PeriodsCount>2</PeriodsCount></filter>"
                         "</request_LogViewManager_GetStatistics>");
    // StartTime and PeriodsCount have different values, 10 and 2, so a mix-up of the filter's
    // fields would be noticed.
    EXPECT_EQ(view.seenFilter.StartTime, 10);
    EXPECT_EQ(view.seenFilter.PeriodsCount, 2u);
    const std::string statistics = Text(handler->body);
    EXPECT_NE(statistics.find("<statistics>"), std::string::npos);
    // Items of the statistics list carry the version of the call, as the rows of GetLogs do.
    EXPECT_NE(statistics.find("<item version=\"3\">"), std::string::npos);

    Call(kGetTotalStatistics, "<request_LogViewManager_GetTotalStatistics/>");
    EXPECT_NE(Text(handler->body).find("<AllLogsCount>99</AllLogsCount>"), std::string::npos);
    // One call for each of the three requests: none was run twice or sent to a second method.
    EXPECT_EQ(view.calls, 3);
}

TEST_F(LogViewStub, ABodyWithoutTheRequestFieldCallsNothing)
{
    std::vector<uint8_t> body = Packet("<request_LogViewManager_Other/>");
    std::unique_ptr<Core::Routine> routine;
    // The error comes while the routine is being made, before anything could run, so the request
    // is parsed at that stage and the method is never reached.
    EXPECT_EQ(CommonTesting::CodeOf([&] { stub.CreateRoutine(routine, kGetLogs, body.data(), body.size(), 3, handler); }),
              0x9c0002u);
    EXPECT_EQ(view.calls, 0);
}

// The largest reply of GetLogs is as large as a packet may be (64 MiB); the XML reader's
// default budget takes it and a quarter more. Bare rows (empty texts) cost the most per byte.
TEST_F(LogViewStub, AReplyOfRowsAsLargeAsAPacketFitsTheXmlReadersDefaultBudget)
{
    // A row with ordinary texts stands for typical content. The bare one is nearly all markup, so
    // it has more elements to the byte and strains the reader's budget sooner.
    LogRow full;
    full.TaskName = u"Daily backup of the file server";
    full.TaskOwner = u"EXAMPLE\\backup-operator";
    full.PolicyName = u"Protection plan 1";
    full.InstanceName = u"fileserver-01";
    full.MachineName = u"FILESERVER-01";
    full.Category = u"Backup";
    full.Message = u"The backup of volume C: completed: 1234 files, 5.6 GB written to the archive.";
    full.Code = 0x12345;
    full.Time = 1700000000000;
    LogRow bare;
    for (const LogRow* row : {&full, &bare}) {
        // A sample of 2000 rows stands for the full size, which avoids building a reply of tens of
        // megabytes; the helper judges the sample at the target size.
        view.replyRows.assign(2000, *row);
        // A new handler for each kind of row, so that the call count is 1 again and the body holds
        // this reply alone.
        handler = boost::make_shared<RecordingHandler>();
        Call(kGetLogs, "<request_LogViewManager_GetLogs/>");
        ASSERT_EQ(handler->calls, 1);
        // The target is 1.25 times 64 MiB, that is 80 MiB or 83886080 bytes. The helper answers
        // with text, so a failure prints its explanation and not just false.
        EXPECT_EQ(CommonTesting::FitsDefaultXmlBudgetAt(handler->body, 1.25 * 64 * 1024 * 1024), "")
            << (row == &bare ? "bare rows" : "full rows");
    }
}

}  // namespace
