// Progress delivery: the start-up information and call kinds, the SetProgress and Callback
// requests read back by component 186's own routines, the progress component's handler
// table, and the progress queue's thread, order, bound and end.
#include "binding/testing/xml_query.h"
#include "common/bytes.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/thread.h"
#include "common/time.h"
#include "connectivity/communication/message_factory.h"
#include "core/dispatch/testing/fake_conversation.h"
#include "core/progress/progress_queue.h"
#include "core/progress/progress_requests.h"
#include "core/progress/progresses.h"
#include "core/progress/startup_info.h"
#include "core/progress/testing/recording_job_handler.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using DispatchTesting::FakeConversation;
using DispatchTesting::ReplyLog;
using DispatchTesting::SentRequest;
using ProgressTesting::RecordingJobHandler;

const Common::GUID kJob = Common::Guid::ParseOrThrow("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
// Differs from kJob, so that a handler registered here shows whether a delivery strays to another
// job.
const Common::GUID kOtherJob = Common::Guid::ParseOrThrow("00000000-0000-0000-0000-000000000001");

// Builds a record with every field given. A record as constructed takes the current time, so the
// explicit stamp is what lets two records built from the same values compare equal.
Core::Progress Report(uint32_t total, uint32_t current, const std::u16string& message,
                      const std::vector<uint8_t>& data, int64_t stamp)
{
    Core::Progress p;
    p.SetTotal(total);
    p.SetCurrent(current);
    p.SetMessage(message);
    p.SetApplicationData(data.data(), data.size());
    p.SetTimestamp(stamp);
    return p;
}

// Keeps what a routine reports when it ends. The body is copied so that a test can turn it into a
// reply message later, and the counter shows that completion came exactly once.
struct Completion : Core::CompletionHandler {
    void Complete(const Common::Error& r, const uint8_t* b, uint64_t n) override
    {
        result = r;
        body.assign(b, b + n);
        ++calls;
    }
    Common::Error result;
    std::vector<uint8_t> body;
    int calls = 0;
};

// Serves a request that was sent as component 186 does: through its stub's routine.
boost::shared_ptr<Completion> Serve(Core::Progresses& progresses, const SentRequest& request)
{
    // The stub gets the test's own component here; its default argument would bring in the
    // process-wide instance.
    Core::ProgressesComponentStub stub(&progresses);
    auto completion = boost::make_shared<Completion>();
    std::unique_ptr<Core::Routine> routine;
    // CreateRoutine takes the handler as a weak pointer, so the shared pointer held in this
    // function is what keeps the completion alive while the routine runs.
    stub.CreateRoutine(routine, request.method, request.parameters.data(), request.parameters.size(), 1, completion);
    EXPECT_TRUE(routine) << "no routine for method " << request.method;
    // EXPECT_TRUE does not end the function, so a missing routine has to be skipped here; the
    // caller then sees a completion with no calls.
    if (routine) {
        Common::Error result;
        routine->Run(result);
    }
    return completion;
}

// The same with a handler registered under kJob for the while.
boost::shared_ptr<Completion> ServeTo(RecordingJobHandler& handler, const SentRequest& request)
{
    Core::ProgressesImpl progresses;
    progresses.AddHandler(kJob, &handler);
    boost::shared_ptr<Completion> done = Serve(progresses, request);
    // The removal must come before `progresses` goes out of scope, because its destructor waits
    // until the table is empty and would otherwise never return.
    progresses.RemoveHandler(kJob, &handler);
    return done;
}

// Turns a built request into the form a conversation would carry, by sending it through a fake
// conversation with a log of its own. The log is new on each call, so entry 0 is this request;
// at() throws if nothing was logged. The empty weak pointer means that no one waits for a reply.
SentRequest Capture(Binding::Request& request)
{
    auto log = boost::make_shared<ReplyLog>();
    FakeConversation conversation(kJob, 1, log);
    conversation.SendRequest(request.GetMessage(), boost::weak_ptr<Communication::RequestHandler>(), nullptr);
    return log->Requests().at(0);
}

// ---- start-up information -----------------------------------------------------------------

TEST(StartupInfo, ItsBytesLaidOutByHand)
{
    // The three bytes put in beforehand do not appear in the expected result: the output vector is
    // replaced, not appended to.
    std::vector<uint8_t> out{1, 2, 3};
    Core::SerializeStartupInfo({{"k", u"v"}}, out);
    const std::string packet =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<XML_SERIALIZER>\r\n"
        "  <ParametersMap>\r\n"
        "    <map>\r\n"
        "      <item>\r\n"
        "        <first>k</first>\r\n"
        "        <second>v</second>\r\n"
        "      </item>\r\n"
        "    </map>\r\n"
        "  </ParametersMap>\r\n"
        "</XML_SERIALIZER>\r\n";
    std::vector<uint8_t> expected;
    // The prefix counts the packet's bytes, including the three of the byte order mark, but not
    // its own four.
    Common::PutU32(expected, static_cast<uint32_t>(packet.size()));
    expected.insert(expected.end(), packet.begin(), packet.end());
    // Compared as strings, so that a mismatch prints as readable text instead of a list of
    // numbers.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(expected.begin(), expected.end()));
    // The XML helpers take the bare packet, so the four length bytes are skipped.
    const std::vector<uint8_t> xml(out.begin() + 4, out.end());
    EXPECT_TRUE(BindingTesting::WellFormed(xml));
    EXPECT_EQ(BindingTesting::XPath(xml, "string(/XML_SERIALIZER/ParametersMap/map/item/second)").value, "v");
}

// Checks that a packet is taken only when its length prefix fits in the bytes that remain, and
// that a refused one leaves the caller's cursor and count where they were.
TEST(StartupInfo, UnpackingIsBoundedByWhatRemains)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    std::vector<uint8_t> empty;
    Core::SerializeStartupInfo({}, empty);
    ASSERT_GT(empty.size(), 4u) << "an empty map still makes a packet";
    std::vector<uint8_t> tooLong = empty;
    // The true length is size - 4; one more claims a byte beyond the end of the buffer.
    Common::SetU32(tooLong.data(), static_cast<uint32_t>(tooLong.size() - 4 + 1));
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool read;
    } cases[] = {
        {"the empty map, exactly 4 + L bytes", empty, true},
        {"three bytes", {1, 0, 0}, false},
        {"a length one byte too long", tooLong, false},
        {"a length that would wrap", {0xFC, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        const uint8_t* cursor = c.bytes.data();
        uint64_t remaining = c.bytes.size();
        // Starts with an entry, so that the successful case also proves that old contents are
        // cleared and not merged with what was read.
        Core::ParametersMap map{{"old", u"x"}};
        EXPECT_EQ(Core::DeserializeStartupInfo(cursor, remaining, map), c.read) << c.what;
        if (c.read) {
            // Success consumes the prefix and the packet together, leaving the cursor at the end
            // of the buffer.
            EXPECT_EQ(remaining, 0u) << c.what;
            EXPECT_EQ(cursor, c.bytes.data() + c.bytes.size()) << c.what;
            EXPECT_TRUE(map.empty()) << c.what;
        } else {
            EXPECT_EQ(remaining, c.bytes.size()) << c.what << ": the count moved";
            EXPECT_EQ(cursor, c.bytes.data()) << c.what << ": the cursor moved";
        }
    }
    // One entry for each of the three refused inputs, and none for the one that was read.
    EXPECT_EQ(log->Count(Common::Trace::kDebug, 0xB7000C), 3u);
}

// Reading accepts two exact spellings, and the case of the letters counts. Everything else is
// reported as not found, including the text that SetCallKind itself writes for a kind it doesn't
// know.
TEST(StartupInfo, CallKinds)
{
    const struct {
        const char16_t* stored;
        bool found;
        uint32_t kind;
    } reads[] = {
        {u"Infrastructural", true, Core::kCallInfrastructural},
        {u"Business", true, Core::kCallBusiness},
        {u"Unknown", false, 0},
        {u"", false, 0},
        {u"business", false, 0},
        {nullptr, false, 0},
    };
    for (const auto& r : reads) {
        Core::ParametersMap map;
        if (r.stored)
            map[Core::kCallKindParameter] = r.stored;
        // 99 is not among the expected kinds, so it shows that a failed read leaves the caller's
        // variable untouched.
        uint32_t kind = 99;
        EXPECT_EQ(Core::GetCallKind(map, kind), r.found) << (r.stored ? "stored" : "absent");
        EXPECT_EQ(kind, r.found ? r.kind : 99u);
    }
    Core::ParametersMap map{{Core::kCallKindParameter, u"Business"}};
    // 7 has no name of its own. It replaces the stored "Business" with "Unknown", so the old kind
    // does not survive.
    Core::SetCallKind(7, map);
    EXPECT_EQ(map[Core::kCallKindParameter], u"Unknown");
    Core::SetCallKind(0, map);
    EXPECT_EQ(map[Core::kCallKindParameter], u"Infrastructural");
    // The key is spelled out because both ends of a call must use the same text; changing the
    // constant alone fails here.
    EXPECT_STREQ(Core::kCallKindParameter, "{CF46EE27-08A0-4590-A3F7-908862CBEFD2}");
}

// ---- requests and the component's routines -------------------------------------------------

TEST(ProgressRequests, ASetProgressRequestCarriesTheRecordAsItWasWhenBuilt)
{
    // Cyrillic text and the byte 0xFF are used because they would show a loss in the text encoding
    // or in the handling of binary data.
    Core::Progress record = Report(200, 50, u"Копирование", {1, 2, 0xFF}, 1700000000);
    std::unique_ptr<Binding::Request> request;
    Core::MakeSetProgressRequest(request, kJob, record);
    ASSERT_TRUE(request);
    // The packet must still say 50, which proves that the request holds a copy and not a reference
    // to this record.
    record.SetCurrent(51);  // after building: not sent
    SentRequest sent = Capture(*request);
    EXPECT_EQ(sent.component, 186u);
    EXPECT_EQ(sent.method, 1u);
    EXPECT_EQ(BindingTesting::XPath(sent.parameters, "string(/XML_SERIALIZER/request_Progresses_SetProgress/jobID)").value,
              "0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
    EXPECT_EQ(BindingTesting::XPath(sent.parameters,
                                    "string(/XML_SERIALIZER/request_Progresses_SetProgress/progress/Current)")
                  .value,
              "50");

    RecordingJobHandler handler;
    boost::shared_ptr<Completion> done = ServeTo(handler, sent);
    EXPECT_EQ(done->calls, 1);
    EXPECT_TRUE(done->result.IsSuccess());
    ASSERT_EQ(handler.Progress().size(), 1u);
    // Compares the whole record after the round trip, so a field left out by either the writing or
    // the reading side fails here.
    EXPECT_EQ(handler.Progress()[0], Report(200, 50, u"Копирование", {1, 2, 0xFF}, 1700000000));
}

TEST(ProgressRequests, ACallbackRequestCarriesItsArgumentsAndGetsItsResultBackUnchanged)
{
    Core::ParametersMap arguments{{"question", u"continue?"}};
    // The result map travels in the request as well as in the reply, so an entry already in it
    // must reach the called side.
    Core::ParametersMap result{{"prior", u"kept"}};
    std::unique_ptr<Binding::Request> request;
    Core::MakeCallbackRequest(request, kJob, arguments, result);
    ASSERT_TRUE(request);
    SentRequest sent = Capture(*request);
    EXPECT_EQ(sent.method, 2u);
    EXPECT_EQ(BindingTesting::XPath(sent.parameters,
                                    "string(/XML_SERIALIZER/request_Progresses_Callback/result/map/item/first)")
                  .value,
              "prior");

    RecordingJobHandler handler;
    boost::shared_ptr<Completion> done = ServeTo(handler, sent);
    ASSERT_EQ(handler.Callbacks().size(), 1u);
    EXPECT_EQ(handler.Callbacks()[0], arguments);

    // The reply read into the caller's map: the result as the routine received it.
    result.clear();
    // The map was emptied just before, so an entry found in it afterwards can only have come from
    // the reply. The reply is made from the body that the routine handed to its completion.
    auto reply = Communication::CreateMessageFactory()->CreateReply(done->result, done->body.data(), done->body.size());
    Common::Error back;
    request->ReadReply(back, *reply);
    EXPECT_TRUE(back.IsSuccess());
    // ProgressesImpl::Callback does not touch its result argument, so "prior" comes back as it was
    // sent.
    EXPECT_EQ(result, (Core::ParametersMap{{"prior", u"kept"}}));
}

// Feeds the routine a hand-written packet that has a job id but no progress element. The absent
// argument is not an error: the handler still gets a record, holding its constructed values.
TEST(ProgressRequests, AMissingProgressArgumentDeliversARecordAsConstructed)
{
    const std::string packet = "<XML_SERIALIZER><request_Progresses_SetProgress><jobID>" +
                               Common::GuidToString(kJob) + "</jobID></request_Progresses_SetProgress></XML_SERIALIZER>";
    SentRequest sent;
    // The component number stays unset because Serve reads only the method and the parameters.
    sent.method = 1;
    sent.parameters.assign(packet.begin(), packet.end());
    RecordingJobHandler handler;
    // Taken before the request is served, so it is a lower bound for the time that the record
    // gives itself on construction.
    const int64_t before = Common::Time::CurrentSeconds();
    ServeTo(handler, sent);
    ASSERT_EQ(handler.Progress().size(), 1u);
    const Core::Progress p = handler.Progress()[0];
    EXPECT_EQ(p.GetTotal(), 0u);
    EXPECT_EQ(p.GetCurrent(), 0u);
    EXPECT_TRUE(p.GetMessage().empty());
    EXPECT_EQ(p.GetApplicationDataSize(), 0u);
    EXPECT_GE(p.GetTimestamp(), before);
}

TEST(ProgressesComponent, AMethodOutsideItsTableMakesNoRoutine)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    Core::ProgressesImpl progresses;
    Core::ProgressesComponentStub stub(&progresses);
    EXPECT_EQ(stub.GetComponentInfo().GetComponentId(), 186u);
    EXPECT_TRUE(stub.GetComponentInfo().IsInfrastructural());
    // The two numbers next to the valid range of 1 to 2, one on each side.
    for (uint32_t method : {0u, 3u}) {
        std::unique_ptr<Core::Routine> routine;
        // A null body of length 0 is enough, because an unknown method is refused before the body
        // is looked at.
        stub.CreateRoutine(routine, method, nullptr, 0, 1, boost::weak_ptr<Core::CompletionHandler>());
        EXPECT_FALSE(routine) << method;
        Common::Error entry;
        uint64_t word = 0;
        stub.GetComponentInfo().GetMethodInfo(entry, method, word);
        EXPECT_EQ(entry.Code(), 0xB9000Cu) << method;
    }
    // Each of the two refused CreateRoutine calls logs one warning with this code.
    EXPECT_EQ(log->Count(Common::Trace::kWarning, 0xAD000B), 2u);
}

// ---- the handler table ---------------------------------------------------------------------

TEST(ProgressesComponent, HandlersAreCalledInOrderOncePerPairAndPastOneThatThrows)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    Core::ProgressesImpl progresses;
    RecordingJobHandler first, second, elsewhere;
    // Makes this handler throw after it has recorded the call, so one handler can show both that
    // it was reached and that its error did not stop the delivery.
    first.fail = true;
    progresses.AddHandler(kJob, &first);
    progresses.AddHandler(kJob, &first);  // one entry
    progresses.AddHandler(kJob, &second);
    progresses.AddHandler(kOtherJob, &elsewhere);
    // The error thrown by the first handler is logged and swallowed, so the caller still gets
    // success.
    EXPECT_TRUE(progresses.SetProgress(kJob, Report(0, 40, u"", {}, 1)).IsSuccess());
    EXPECT_EQ(first.Progress().size(), 1u) << "a pair added twice was called twice";
    EXPECT_EQ(second.Progress().size(), 1u) << "a handler that threw stopped the next";
    EXPECT_TRUE(elsewhere.Progress().empty());
    EXPECT_EQ(log->Count(Common::Trace::kError, 0x777), 1u);

    progresses.RemoveHandler(kJob, &first);  // one removal takes the pair away
    progresses.SetProgress(kJob, Report(0, 41, u"", {}, 1));
    EXPECT_EQ(first.Progress().size(), 1u);
    EXPECT_EQ(second.Progress().size(), 2u);
    // A job id with no handlers gives an empty list of calls, which counts as success.
    EXPECT_TRUE(progresses.SetProgress(Common::GUID(), Report(0, 1, u"", {}, 1)).IsSuccess()) << "no handlers";
    // The entry is already gone, so there is no running delivery to wait for and the call must not
    // block.
    progresses.RemoveHandler(kJob, &first);  // not registered: returns at once
    // The remaining handlers have to go before the test ends, or the destructor of `progresses`
    // would wait for them.
    progresses.RemoveHandler(kJob, &second);
    progresses.RemoveHandler(kOtherJob, &elsewhere);
}

// Holds a handler inside a delivery and checks that its removal does not return until the delivery
// is over, and that no call reaches the handler afterwards.
TEST(ProgressesComponent, RemovingAHandlerWaitsForTheDeliveriesThatListIt)
{
    Core::ProgressesImpl progresses;
    RecordingJobHandler handler;
    CommonTesting::Latch release;
    // The handler blocks inside its call until this latch is set, which keeps the delivery open
    // for as long as the test needs.
    handler.release = &release;
    progresses.AddHandler(kJob, &handler);
    // Two deliveries at once: the remover waits for both.
    std::thread one([&] { progresses.SetProgress(kJob, Report(0, 1, u"", {}, 1)); });
    // The first delivery must be inside the handler before the remover starts; otherwise the
    // removal could find nothing to wait for.
    ASSERT_TRUE(handler.entered.Wait());
    Core::ParametersMap result;
    std::thread two([&] { progresses.Callback(kJob, {}, result); });
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        progresses.RemoveHandler(kJob, &handler);
        removed = true;
    });
    // Cannot be true yet: the first delivery lists the handler and is held until `release` is set.
    EXPECT_FALSE(removed.load());
    release.Set();
    remover.join();
    one.join();
    two.join();
    EXPECT_TRUE(removed.load());
    EXPECT_FALSE(handler.inside.load()) << "the handler was still called after its removal returned";
    // The second delivery may have looked up its handlers before or after the removal, so this is
    // 1 or 2. The check below therefore compares with this count and not with a fixed number.
    const size_t calls = handler.Progress().size() + handler.Callbacks().size();
    progresses.SetProgress(kJob, Report(0, 2, u"", {}, 1));
    EXPECT_EQ(handler.Progress().size() + handler.Callbacks().size(), calls) << "called after removal";
}

// A handler registered through the job control accessor must be reached by a call on
// GetProgresses(), which proves that both lead to the same table.
TEST(ProgressesComponent, TheProcessWideInstanceIsTheJobControl)
{
    Core::Progresses* progresses = Core::GetProgresses();
    EXPECT_EQ(Core::GetProgresses(), progresses);
    boost::shared_ptr<Binding::JobControl> control = Binding::JobControlAccessor::Instance().Get();
    ASSERT_TRUE(control);
    RecordingJobHandler handler;
    control->AddHandler(kJob, &handler);
    Core::ParametersMap result;
    progresses->Callback(kJob, {{"a", u"1"}}, result);
    // The instance outlives the test and the handler does not, so leaving the entry would keep a
    // dangling pointer in the table.
    control->RemoveHandler(kJob, &handler);
    EXPECT_EQ(handler.Callbacks().size(), 1u);
}

// ---- the queue -----------------------------------------------------------------------------

std::atomic<int> g_threadsStarted{0};
// Stands in for the thread starter so that a test can count threads, while still starting them in
// the default way.
int CountingBeginThread(Common::ThreadRoutine routine, void* argument)
{
    ++g_threadsStarted;
    return Common::DefaultBeginThread(routine, argument);
}

// Reads every sent SetProgress back through component 186.
std::vector<Core::Progress> ReadBack(const std::vector<SentRequest>& requests)
{
    // One handler serves all the requests, so its list keeps them in the order in which they were
    // sent.
    RecordingJobHandler handler;
    for (const SentRequest& r : requests) {
        EXPECT_EQ(r.component, 186u);
        EXPECT_EQ(r.method, 1u);
        // The job id also travels as a message property, as text, apart from the "jobID" argument
        // in the body.
        EXPECT_EQ(r.properties.at(Core::kJobIdParameter), u"0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
        ServeTo(handler, r);
    }
    return handler.Progress();
}

// Shared by the queue tests. Holding the queue's thread inside its first send lets a test pile up
// further reports and know exactly what is pending before any of them goes out.
struct QueueFixture : ::testing::Test {
    // The first request sent sets `holding` and waits for `release`.
    void HoldTheFirstSend()
    {
        log->onSend = [this] {
            // The old value is compared, so only the first send sees 0 and waits; later ones pass
            // straight through.
            if (sends++ == 0) {
                holding.Set();
                release.Wait();
            }
        };
    }

    CommonTesting::Latch holding, release;
    std::atomic<int> sends{0};
    boost::shared_ptr<ReplyLog> log = boost::make_shared<ReplyLog>();
    boost::shared_ptr<Communication::Conversation> Conversation()
    {
        // Each call makes a separate conversation, but all of them write to one log, so the log
        // shows the order of sending across conversations.
        return boost::make_shared<FakeConversation>(kJob, 1, log);
    }
};

TEST_F(QueueFixture, NoThreadUntilTheFirstReportThenOneForManyProducers)
{
    // Installed before a queue exists and put back after both are gone, so the count covers
    // everything these two queues start.
    Common::BeginThreadRoutine previous = Common::SetBeginThread(&CountingBeginThread);
    g_threadsStarted = 0;
    {
        Core::ProgressQueueImpl idle(10);
        EXPECT_FALSE(idle.HasThread());
    }
    EXPECT_EQ(g_threadsStarted.load(), 0) << "a queue that got nothing started a thread";

    // 8 producers with 20 reports each give 160, well below the bound of 1000, so none is dropped
    // and the exact count can be waited for.
    const int kProducers = 8, kEach = 20;
    std::vector<boost::shared_ptr<Communication::Conversation>> targets;
    for (int i = 0; i < kProducers; ++i)
        targets.push_back(Conversation());
    {
        Core::ProgressQueueImpl queue(1000);
        std::vector<std::thread> producers;
        for (int i = 0; i < kProducers; ++i)
            producers.emplace_back([&, i] {
                // The total carries the producer's number and the current value its sequence
                // number, so the order can be checked from the records alone.
                for (int n = 0; n < kEach; ++n)
                    queue.Enqueue(Report(i, n, u"", {}, n), targets[i], kJob);
            });
        for (std::thread& t : producers)
            t.join();
        EXPECT_TRUE(queue.HasThread());
        ASSERT_TRUE(log->WaitForRequests(kProducers * kEach));
    }
    Common::SetBeginThread(previous);
    EXPECT_EQ(g_threadsStarted.load(), 1);

    // Per conversation, in the order queued.
    std::vector<SentRequest> sent = log->Requests();
    std::vector<Core::Progress> read = ReadBack(sent);
    ASSERT_EQ(read.size(), sent.size());
    // Holds the next number expected from each producer, starting at 0. Producers may interleave
    // freely, but the reports of one must read 0, 1, 2 and so on up to 19.
    std::map<uint32_t, uint32_t> next;
    for (const Core::Progress& p : read) {
        EXPECT_EQ(p.GetCurrent(), next[p.GetTotal()]) << "producer " << p.GetTotal();
        next[p.GetTotal()] = p.GetCurrent() + 1;
    }
}

TEST_F(QueueFixture, ReportsGoWithTheirFieldsAndTheLowestConversationFirst)
{
    HoldTheFirstSend();
    auto a = Conversation(), b = Conversation(), first = Conversation();
    // The queue goes by the address of the conversation, which differs from run to run, so the
    // test sorts the two by address itself.
    auto low = a.get() < b.get() ? a : b;
    auto high = a.get() < b.get() ? b : a;
    Core::ProgressQueueImpl queue(1000);
    queue.Enqueue(Report(9, 9, u"first", {}, 9), first, kJob);
    // From here the thread is stuck in the first send, so the next four reports are all pending
    // when it chooses what to send next.
    ASSERT_TRUE(holding.Wait());
    // Queued as high 1, low 1, high 2, low 2, but sent as low 1, low 2, high 1, high 2:
    // conversations go by address, and the reports within one keep their order.
    queue.Enqueue(Report(100, 1, u"high", {7}, 11), high, kJob);
    queue.Enqueue(Report(100, 1, u"low", {1, 2}, 21), low, kJob);
    queue.Enqueue(Report(100, 2, u"high", {}, 12), high, kJob);
    queue.Enqueue(Report(100, 2, u"low", {3}, 22), low, kJob);
    release.Set();
    ASSERT_TRUE(log->WaitForRequests(5));
    std::vector<Core::Progress> read = ReadBack(log->Requests());
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[0], Report(9, 9, u"first", {}, 9));
    EXPECT_EQ(read[1], Report(100, 1, u"low", {1, 2}, 21));
    EXPECT_EQ(read[2], Report(100, 2, u"low", {3}, 22));
    EXPECT_EQ(read[3], Report(100, 1, u"high", {7}, 11));
    EXPECT_EQ(read[4], Report(100, 2, u"high", {}, 12));
}

TEST_F(QueueFixture, DestructionSendsWhatIsPendingAndTheBoundDropsTheOldest)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    HoldTheFirstSend();
    auto target = Conversation();
    // Held by pointer so that another thread can destroy the queue while this one opens the latch.
    std::unique_ptr<Core::ProgressQueueImpl> queue(new Core::ProgressQueueImpl(2));
    queue->Enqueue(Report(0, 0, u"", {}, 0), target, kJob);
    ASSERT_TRUE(holding.Wait());
    // Report 0 is already being sent and does not count towards the bound of 2. Reports 1 and 2
    // fill it; then 3 pushes out 1, 4 pushes out 2 and 5 pushes out 3, leaving 4 and 5.
    for (uint32_t n = 1; n <= 5; ++n)
        queue->Enqueue(Report(0, n, u"", {}, 0), target, kJob);
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0xB90001), 3u) << "the oldest three past the bound";
    // Destroying the queue waits for its sends, and the first is still held. Doing it on this
    // thread would block before the latch could be opened.
    std::thread end([&] { queue.reset(); });
    release.Set();
    end.join();
    // The log needs no waiting here, since the destructor has returned and everything pending has
    // been sent.
    std::vector<Core::Progress> read = ReadBack(log->Requests());
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].GetCurrent(), 0u);
    EXPECT_EQ(read[1].GetCurrent(), 4u);
    EXPECT_EQ(read[2].GetCurrent(), 5u);
}

}  // namespace
