// The server dispatcher and its conversation records through fake conversations: the
// table of error replies (code, text, log level), the calls that are served (components
// 198 and 221 in place, a test component through its stub), cancels, sessions, the stop
// and what destruction waits for.
#include "core/dispatch/server_dispatcher.h"

#include "binding/binding_error.h"
#include "binding/call_packet.h"
#include "binding/request.h"
#include "binding/return_code_error.h"
#include "binding/testing/loopback.h"
#include "binding/worker_token_hooks.h"
#include "common/resource.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "core/dispatch/conversation_info.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/testing/fake_context.h"
#include "core/dispatch/testing/fake_conversation.h"
#include "core/dispatch/worker_manager.h"
#include "platform/opctx_bridge.h"
#include "platform/token_handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Core;
using DispatchTesting::FakeConversation;
using DispatchTesting::ReplyLog;
using DispatchTesting::SentReply;
using CommonTesting::Latch;
using Binding::Detail::MethodDescriptor;

// Make registers a ProbeStub under this number with the dispatchers it builds. It is above 198 and
// 221, so the schema test, which expects ascending numbers, finds the probe last.
const uint32_t kProbeId = 4010;
const char kProbeName[] = "Probe";

// kAdmin has to stay the highest value, because ProbeInfo::GetMethodInfo takes it as the end of
// the table. A new method also needs a case in ProbeStub::CreateRoutine, and one in MethodName if
// its wire name is not "Echo".
enum ProbeMethod : uint32_t {
    kEcho = 1,      // (const bytes& in: 1, bytes& out: 2)
    kFail = 2,      // () returns the probe's failure
    kRefused = 3,   // the stub throws 0xAD000B although the info lists it
    kHold = 4,      // () pushes a handler and runs until released or cancelled
    kThrow = 5,     // () throws something that is not an error record
    kOperator = 6,  // Echo for archive operators
    kAdmin = 7,     // Echo for local administrators
};

// The probe's method table. A call can fail here or later in the stub, and the tests tell the two
// apart: method 9 has no entry here, while method 3 has one and is refused by
// ProbeStub::CreateRoutine.
class ProbeInfo : public ComponentInfo {
public:
    uint32_t GetComponentId() const override { return kProbeId; }
    bool IsInfrastructural() const override { return false; }
    void GetMethodInfo(Common::Error& result, uint32_t methodId, uint64_t& entry) const override
    {
        // Zero and anything above kAdmin fail, for example 9 > 7, and `entry` is then left as the
        // caller passed it.
        if (methodId == 0 || methodId > kAdmin) {
            result = Common::Error(1, Binding::ErrorCode::kMethodOutsideTable);
            return;
        }
        // The low half of the entry carries the kind of caller the method asks for: 1 for
        // kOperator, 2 for kAdmin, 0 for the rest. With the upper half set to 1, kAdmin yields
        // 0x100000002.
        uint32_t kind = methodId == kOperator ? 1 : methodId == kAdmin ? 2 : 0;
        entry = (uint64_t(1) << 32) | kind;
        result = Common::Error();
    }
    // Versions 2 to 3 are served. The refusal table sends version 1 to fall just below this range,
    // and the schema test expects the same two numbers back.
    uint64_t GetHighestVersion() const override { return 3; }
    uint64_t GetLowestVersion() const override { return 2; }
    uint64_t GetGracefulCancel() const override { return 0; }
};

// One Probe is shared by the stubs of all dispatchers a test makes, and its methods run on worker
// threads. What a test reads while a call may be running is therefore atomic or a latch; the plain
// fields are set before the request that uses them is sent.
class Probe {
public:
    Common::Error Echo(const std::vector<uint8_t>& in, std::vector<uint8_t>& out)
    {
        out = in;
        // The thread's substitution token is noted only if it could be read, so a failed read
        // leaves the value of an earlier call in seenToken.
        uint64_t token = 0;
        if (Platform::GetThreadSubstitutionToken(token))
            seenToken = token;
        return Common::Error();
    }
    Common::Error Fail() { return failure; }
    // Runs until `release` is set, a cancel is counted or the polling ends. The handler and the
    // subscription are in place before `holding` is set, so a test that waited on the latch can
    // cancel or close the session and count on the notice arriving.
    Common::Error Hold()
    {
        OperationalContext* context = GetOperationalContextAccessor().GetOperationalContext();
        if (context)
            context->SetHandler(&handler);
        // Subscribes only if the test has set a subscriber. The holder is kept in a member and
        // given up before the method returns, so the subscriber has to live until the reply of
        // this call has come.
        if (context && subscriber) {
            Common::Error registered;
            context->RegisterStatusHandler(registered, subscriber, subscription);
        }
        // The counter keeps growing over several holds, so the loop compares with its value at the
        // start. In the cancel test the second hold starts at 1 and ends at 2; a comparison with
        // zero would end it at once.
        const int cancelled = handler.cancels.load();
        holding.Set();
        // At most 1000 rounds of 10 ms, about 10 s, so a cancel that never comes fails the test
        // instead of hanging it.
        for (int i = 0; i < 1000 && !release.IsSet() && handler.cancels.load() == cancelled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The pushed handler is taken back before the routine ends, so later notices to this
        // context no longer go to the probe.
        if (context)
            context->SetHandler(nullptr);
        subscription.reset();
        return Common::Error();
    }
    // An int is no Common::Error, so the dispatcher has to turn it into a reply itself; the
    // refusal table expects 0xAD000F with the reason 0xAD0001.
    Common::Error Throw() { throw 42; }

    // Returned by Fail as it stands. It has no lock: a test changes it only after Ask has seen the
    // reply of the previous call.
    Common::Error failure;
    Latch holding, release;
    DispatchTesting::CountingHandler handler;
    std::atomic<uint64_t> seenToken{0};
    ConversationStatusHandler* subscriber = nullptr;
    boost::shared_ptr<SessionNotifyHolder> subscription;
};

// Counts the notices of a subscription.
class Subscriber : public ConversationStatusHandler {
public:
    // Counts the notice and reports success. The end of a session reaches a subscription made
    // through the operational context by this method, as the session test shows.
    void OnConversationError(Common::Error& result) override
    {
        ++errors;
        result = Common::Error();
    }
    void OnSessionClosed() override { ++closed; }
    std::atomic<int> errors{0}, closed{0};
};

// Binds method numbers to the member functions of a Probe it does not own. The fixture's m_probe
// is declared before its dispatcher and so outlives the stub that the dispatcher holds.
class ProbeStub : public ComponentStub {
public:
    explicit ProbeStub(Probe& probe) : m_probe(&probe) {}
    const ComponentInfo& GetComponentInfo() override { return m_info; }
    void CreateRoutine(std::unique_ptr<Routine>& routine, uint32_t methodId, const uint8_t* body, uint64_t length,
                       uint64_t version, const boost::weak_ptr<CompletionHandler>& handler) override
    {
        using Binding::Detail::CreateRoutine;
        // The method name is filled in by the chosen case; the version is the one of the call, not
        // a constant of the stub.
        Binding::Detail::RoutineDescriptor d{kProbeName, "", version};
        switch (methodId) {
        // Three numbers run the same function and differ only in the kind ProbeInfo gives them, so
        // a refusal of kOperator or kAdmin comes from the access check and not from the method.
        // The parameter numbers 1 and 2 have to match those that Call puts on the wire.
        case kEcho:
        case kOperator:
        case kAdmin:
            d.MethodName = "Echo";
            return CreateRoutine(routine, m_probe, &Probe::Echo, d, body, length, handler, {"in", 1}, {"out", 2});
        case kFail:
            d.MethodName = "Fail";
            return CreateRoutine(routine, m_probe, &Probe::Fail, d, body, length, handler);
        case kHold:
            d.MethodName = "Hold";
            return CreateRoutine(routine, m_probe, &Probe::Hold, d, body, length, handler);
        case kThrow:
            d.MethodName = "Throw";
            return CreateRoutine(routine, m_probe, &Probe::Throw, d, body, length, handler);
        // kRefused ends here although ProbeInfo lists it. No routine is made, and the thrown error
        // becomes the 0xAD000B reason of the reply.
        default:
            Binding::Detail::ThrowUnknownComponentMethod(1, methodId);
        }
    }
    // Only kHold waits for something outside itself. The answer decides whether the dispatcher
    // uses CreateWorkerOn or CreateWorker, which NotingWorkers records.
    bool MayBlock(uint32_t methodId) override { return methodId == kHold; }

private:
    Probe* m_probe;
    ProbeInfo m_info;
};

// A worker manager that makes no worker.
class NoWorkers : public WorkerManager {
public:
    // Returns normally and leaves the worker pointer empty, so the dispatcher has to notice the
    // missing worker itself. It answers with "CreateWorker failed." instead of leaving the request
    // without a reply.
    void CreateWorker(boost::shared_ptr<Worker>&, std::unique_ptr<OperationalContext>&, std::unique_ptr<Routine>&,
                      bool&) override
    {
    }
    void AddHandler(WorkerHandler*) override {}
    void RemoveHandler(WorkerHandler*) override {}
    void GetWorkers(std::vector<boost::shared_ptr<Worker>>& workers) override { workers.clear(); }
    void GetWorkerByID(boost::shared_ptr<Worker>& worker, const uint64_t) override { worker.reset(); }
};

// The process's worker manager, noting which calls were offered to run where they were read.
class NotingWorkers : public WorkerManager {
public:
    // Keeps a reference, so the inner manager has to outlive this one and any dispatcher that uses
    // it.
    explicit NotingWorkers(WorkerManager& inner) : m_inner(inner) {}
    void CreateWorker(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                      std::unique_ptr<Routine>& routine, bool& graceful) override
    {
        // Noted before the call is passed on, so the entry exists before the call can run and
        // reply. The test reads the list after the reply, which is why it needs no lock.
        offers.push_back(false);
        m_inner.CreateWorker(worker, context, routine, graceful);
    }
    void CreateWorkerOn(boost::shared_ptr<Worker>& worker, std::unique_ptr<OperationalContext>& context,
                        std::unique_ptr<Routine>& routine, bool& graceful, const WorkerRunner& runner) override
    {
        offers.push_back(true);
        m_inner.CreateWorkerOn(worker, context, routine, graceful, runner);
    }
    void AddHandler(WorkerHandler* handler) override { m_inner.AddHandler(handler); }
    void RemoveHandler(WorkerHandler* handler) override { m_inner.RemoveHandler(handler); }
    void GetWorkers(std::vector<boost::shared_ptr<Worker>>& workers) override { m_inner.GetWorkers(workers); }
    void GetWorkerByID(boost::shared_ptr<Worker>& worker, const uint64_t id) override
    {
        m_inner.GetWorkerByID(worker, id);
    }
    std::vector<bool> offers;  // per call, whether it was offered to run where it was read

private:
    WorkerManager& m_inner;
};

// Whatever is not listed is sent as "Echo": kEcho, kOperator, kAdmin, kRefused and also numbers
// outside the table such as 9. The dispatcher goes by the number, so the name does not change the
// outcome.
const char* MethodName(uint32_t method)
{
    switch (method) {
    case kFail:
        return "Fail";
    case kHold:
        return "Hold";
    case kThrow:
        return "Throw";
    default:
        return "Echo";
    }
}

// A call as the wire carries it: the probe's method with the bytes as "in".
std::unique_ptr<Communication::RequestMessage> Call(uint32_t component, uint32_t method, uint64_t version,
                                                    const ParametersMap& properties = ParametersMap(),
                                                    const std::vector<uint8_t>& in = std::vector<uint8_t>(),
                                                    const char* componentName = kProbeName,
                                                    const char* methodName = nullptr)
{
    // Only the transmitted message leaves this function; the request and `out` end with it. A test
    // that wants the output parameters decoded has to build its own request and call ReadReply on
    // it, as the test of the served components does.
    std::vector<uint8_t> out;
    std::unique_ptr<Binding::Request> request =
        Binding::Detail::MakeRequest<const std::vector<uint8_t>&, std::vector<uint8_t>&>(
            MethodDescriptor(component, method, componentName, methodName ? methodName : MethodName(method), 9, 0),
            {in, "in", 1}, {out, "out", 2});
    // The descriptor's versions, 9 and 0, reach beyond the probe's 3 and 2 on both sides, so the
    // version chosen here can also be one the component does not serve, such as 1.
    request->SetSelectedVersion(version);
    for (const auto& p : properties)
        request->SetProperty(p.first, p.second);
    return BindingTesting::Transmit(request->GetMessage());
}

// Sends the body bytes unchanged, which allows bodies that MakeRequest would not produce.
// Component, method and version 2 are all valid, so a refusal can only be about the body.
std::unique_ptr<Communication::RequestMessage> RawCall(uint32_t method, const std::vector<uint8_t>& body)
{
    Communication::RequestHeader header;
    header.componentId = kProbeId;
    header.methodId = method;
    header.interfaceVersion = 2;
    return std::unique_ptr<Communication::RequestMessage>(
        new Communication::RequestMessageImpl(header, body.data(), body.size()));
}

// An empty token reference leaves info.token unset, which is the conversation without a caller.
// The host decides whether the calls count against a local user: "localhost" does, another host
// does not.
Connectivity::ConnectionInfo Caller(uint32_t accessFlags, Platform::TokenRef token,
                                    const std::u16string& host = u"localhost")
{
    Connectivity::ConnectionInfo info;
    if (token)
        info.token.reset(new Connectivity::WindowsToken(token));
    info.peerHost = host;
    info.accessFlags = accessFlags;
    return info;
}

// Different numbers give different conversation ids; the fixed last byte is the same in all of
// them.
Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x42;
    return g;
}

// One conversation of the test: the record's handler, the fake conversation and its log.
struct Open {
    // Belongs to the dispatcher. Once OnError has ended the conversation the record may be
    // destroyed at any moment, so the pointer must not be used after that.
    Communication::ConversationHandler* handler = nullptr;
    // Nobody owns it until it is handed to OnConversation. Start leaves that to its caller;
    // Connect does it at once.
    FakeConversation* conversation = nullptr;
    // Shared with the fake conversation, so replies, closes and the destroyed flag can still be
    // read after the conversation is gone.
    boost::shared_ptr<ReplyLog> log = boost::make_shared<ReplyLog>();
};

// Make builds a dispatcher with the probe registered and started. Start creates only the
// conversation's record, Connect also opens it, and Ask sends a request and waits for its reply.
// Network traffic is replaced by calling the dispatcher and its handlers directly, on the test's
// own thread unless a test starts another.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The numbers are those the refusal table expects, with placeholder texts. Only 559 has
        // real words, because one check compares the complete text built from it.
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{508, u"t508"}, {554, u"t554"}, {558, u"t558"},
                                                  {559, u"component missing"}, {560, u"t560"}, {564, u"t564"},
                                                  {565, u"t565"}, {566, u"t566"}, {568, u"t568"}, {569, u"t569"},
                                                  {570, u"t570"}, {803, u"t803"}})
                        .IsSuccess());
        m_dispatcher = Make(&m_workers);
    }
    std::unique_ptr<ServerDispatcher> Make(WorkerManager* workers, const CallLimits* limits = nullptr)
    {
        ServerDispatcherOptions options;
        // The server is replaced by one that writes to m_events, and the lambda notes the two pipe
        // names first. Dispatchers made in the same test share this list, so only a test with a
        // single dispatcher can compare it as a whole.
        options.makeServer = [this](Communication::ServerHandler&, const std::string& pipe, const std::string& local) {
            m_events.push_back("make " + pipe + " [" + local + "]");
            return std::unique_ptr<NetworkServer>(new DispatchTesting::RecordingServer(&m_events));
        };
        options.workers = workers;
        // Short enough that the conversation that never opens costs a test about 300 ms, long
        // enough for the one that opens after 50 ms.
        options.openTimeoutMs = 300;
        options.drainTimeoutMs = 500;
        options.callLimits = limits;
        std::unique_ptr<ServerDispatcher> d(new ServerDispatcher("add_qrv_pipe", "local_add_qrv_pipe", options));
        std::unique_ptr<ComponentStub> stub(new ProbeStub(m_probe));
        Common::Error registered;
        // The stub is handed over by reference and is taken even when registration fails, so it
        // must not be used afterwards.
        d->RegisterStub(registered, stub);
        EXPECT_TRUE(registered.IsSuccess());
        d->StartServer();
        return d;
    }
    // Creates the record and the fake conversation but does not open it. The caller has to pass
    // o.conversation to OnConversation or own it itself, otherwise it leaks.
    Open Start(ServerDispatcher& d, uint32_t id, uint64_t session = Connectivity::kNoSessionId)
    {
        Open o;
        Common::GUID guid = Guid(id);
        o.handler = d.CreateConversationHandler(&guid);
        o.conversation = new FakeConversation(guid, session, o.log);
        return o;
    }
    // The dispatcher owns the conversation from here on; o.conversation is only a raw pointer for
    // later OnRequest calls and is valid as long as the conversation is open.
    Open Connect(ServerDispatcher& d, uint32_t id, const Connectivity::ConnectionInfo& info,
                 uint64_t session = Connectivity::kNoSessionId)
    {
        Open o = Start(d, id, session);
        d.OnConversation(std::unique_ptr<Communication::Conversation>(o.conversation), info);
        return o;
    }
    // Sends the request and waits for its reply.
    SentReply Ask(Open& o, Communication::RequestMessage& request, uint64_t number)
    {
        // The replies are counted before sending because the reply may be written on another
        // thread before OnRequest returns. The wait ends with the next reply, whatever its number,
        // so no other call of the same conversation may be about to answer.
        size_t before = o.log->Replies().size();
        const uint64_t value = 0;
        o.handler->OnRequest(o.conversation, &number, request, &value);
        EXPECT_TRUE(o.log->WaitFor(before + 1)) << "no reply to request " << number;
        return o.log->Of(number);
    }

    // The order of these members matters: the dispatcher is declared last and destroyed first,
    // while the probe, the workers and the event list it uses still exist.
    Probe m_probe;
    WorkerManagerImpl m_workers;
    std::vector<std::string> m_events;
    std::unique_ptr<ServerDispatcher> m_dispatcher;
};

// Each row gets its own conversation and its own sink, so the reply and the log lines counted
// belong to that row alone. The last row is a call that did run, to set its reply apart from a
// refusal.
TEST_F(Dispatch, EveryRefusedRequestGetsItsErrorReplyAndLogLine)
{
    // A token of another account than the process, expected to fail the operator and the
    // administrator check.
    Platform::TokenRef nobody = Platform::AccountToken(65534);
    ASSERT_TRUE(nobody);
    Platform::TokenRef self = Platform::ProcessToken();
    // The three bodies fail in different ways, too short, a different first byte and a different
    // fifth byte, yet they must give the same reply.
    const std::vector<uint8_t> five = {0x6C, 0x4B, 1, 0, 1};
    const std::vector<uint8_t> otherMagic = {0x6D, 0x4B, 1, 0, 1, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> header12 = {0x6C, 0x4B, 1, 0, 2, 0, 0, 0, 0, 0};
    struct Row {
        const char* what;
        uint32_t accessFlags;
        Platform::TokenRef token;
        // A factory, so the message is built when the row's turn comes and can use the bodies
        // declared above.
        std::function<std::unique_ptr<Communication::RequestMessage>()> request;
        uint32_t code;
        uint32_t text;  // catalogue number, 0 for none
        // The code of the error nested in the reply; 0 stands for no reason.
        uint32_t reason;
        uint32_t level;  // 0: not logged
        // Sends the row to the dispatcher whose manager makes no worker.
        bool noWorkers;
    } rows[] = {
        {"access bit 1", 1, self, [] { return Call(kProbeId, kEcho, 2); }, 0xAF0006, 508, 0, 4, false},
        {"access bit 2", 2, self, [] { return Call(kProbeId, kEcho, 2); }, 0xAF0010, 803, 0, 4, false},
        {"access bits 1 and 2", 3, self, [] { return Call(kProbeId, kEcho, 2); }, 0xAF0010, 803, 0, 4, false},
        {"an unknown component", 0, self, [] { return Call(77, 3, 2); }, 0xB90003, 0, 0, 4, false},
        {"no method entry", 0, self, [] { return Call(kProbeId, 9, 2); }, 0xB90001, 560, 0xB9000C, 1, false},
        {"method 2 of 198", 0, self, [] { return Call(198, 2, 1, {}, {}, "ServiceCallsManager", "Other"); },
         0xB90001, 560, 0xB9000C, 1, false},
        {"not an archive operator", 0, nobody, [] { return Call(kProbeId, kOperator, 2); }, 0x40014, 565, 0, 1, false},
        {"not a local administrator", 0, nobody, [] { return Call(kProbeId, kAdmin, 2); }, 0x40014, 566, 0, 1, false},
        {"no token to check", 0, nullptr, [] { return Call(kProbeId, kAdmin, 2); }, 0x40014, 564, 0xAF0002, 1, false},
        {"a 5-byte body", 0, self, [&] { return RawCall(kEcho, five); }, 0xB90001, 570, 0, 1, false},
        {"another magic", 0, self, [&] { return RawCall(kEcho, otherMagic); }, 0xB90001, 570, 0, 1, false},
        {"header (1, 2)", 0, self, [&] { return RawCall(kEcho, header12); }, 0xB90001, 570, 0, 1, false},
        {"a version below the lowest", 0, self, [] { return Call(kProbeId, kEcho, 1); }, 0xB90001, 568, 0xB9000E, 4,
         false},
        {"a method the stub refuses", 0, self, [] { return Call(kProbeId, kRefused, 2); }, 0xB90001, 568, 0xAD000B,
         4, false},
        {"no worker", 0, self, [] { return Call(kProbeId, kEcho, 2); }, 0xB90001, 0, 0, 4, true},
        {"a routine that throws", 0, self, [] { return Call(kProbeId, kThrow, 2); }, 0xAD000F, 554, 0xAD0001, 4,
         false},
    };
    // Declared before the dispatcher that points to it, so it is destroyed after it.
    NoWorkers none;
    std::unique_ptr<ServerDispatcher> workerless = Make(&none);
    uint32_t id = 100;
    for (const Row& r : rows) {
        // Records from the debug level up, so a line written at the wrong level is seen too and
        // not just missed.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        ServerDispatcher& d = r.noWorkers ? *workerless : *m_dispatcher;
        Open o = Connect(d, ++id, Caller(r.accessFlags, r.token));
        std::unique_ptr<Communication::RequestMessage> request = r.request();
        SentReply reply = Ask(o, *request, 7);
        EXPECT_EQ(reply.number, 7u) << r.what;
        EXPECT_EQ(reply.error.Code(), r.code) << r.what << std::hex << " got " << reply.error.Code();
        // Stays 0 if the error has no catalogue number, which is what the rows with text 0 expect.
        uint32_t text = 0;
        reply.error.CatalogueNumber(text);
        EXPECT_EQ(text, r.text) << r.what;
        EXPECT_EQ(reply.error.Reason().Code(), r.reason) << r.what;
        // A routine's own failure comes in its reply packet; a refusal has none.
        EXPECT_EQ(reply.body.empty(), r.code != 0xAD000F) << r.what;
        EXPECT_EQ(sink->Count(r.level, r.code), 1u) << r.what;
        // The line has to appear once at its own level and at none of the other three, so a
        // failure logged twice at different levels is caught.
        for (uint32_t level = 1; level <= 4; ++level) {
            if (level != r.level) {
                EXPECT_EQ(sink->Count(level, r.code), 0u) << r.what << " at level " << level;
            }
        }
        // A refusal must not be followed by a second reply, for example from a call that was
        // started all the same.
        EXPECT_EQ(o.log->Replies().size(), 1u) << r.what;
        // Ends the conversation so that its record is released before the next row.
        o.handler->OnError(Common::Error(1, 0xAE0003));
    }
    // The texts that are not catalogue texts alone.
    Open o = Connect(*m_dispatcher, 1, Caller(0, self));
    // The text is composed of catalogue text 559 and the component and method number, 77 and 3.
    // The result has no catalogue number of its own, hence the 0 in the table.
    auto unknown = Call(77, 3, 2);
    EXPECT_EQ(Common::WideToUtf8(Ask(o, *unknown, 1).error.Text()), "component missing (77::3)");
    Open w = Connect(*workerless, 2, Caller(0, self));
    auto echo = Call(kProbeId, kEcho, 2);
    EXPECT_EQ(Ask(w, *echo, 1).error.NarrowText(), "CreateWorker failed.");
}

// Whether a failed call is logged depends on the request's property and on the kind of error. The
// caller gets the code in every row.
TEST_F(Dispatch, AFailedCallIsLoggedUnlessItAskedNotToBeOrIsAReturnCode)
{
    Open o = Connect(*m_dispatcher, 1, Caller(0, Platform::ProcessToken()));
    Common::Error returnCode;
    // An error marked as a return code is an expected result of a method, so it reaches the caller
    // but is no error in the server's log.
    Binding::MakeReturnCodeError(returnCode, 1, 0x00120099, u"expected");
    struct Row {
        const char* what;
        Common::Error failure;
        ParametersMap properties;
        bool logged;
    } rows[] = {
        {"a failure", Common::Error(1, 0x00120001), {}, true},
        {"a failure that asks not to be logged", Common::Error(1, 0x00120002),
         {{Binding::Detail::kServerErrorLogProperty, u"1"}}, false},
        {"the property with another value", Common::Error(1, 0x00120003),
         {{Binding::Detail::kServerErrorLogProperty, u"0"}}, true},
        {"a return code", returnCode, {}, false},
    };
    uint64_t number = 10;
    for (const Row& r : rows) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        // Set before the request goes out, since Fail reads it on the worker's thread. The
        // previous call has replied by then.
        m_probe.failure = r.failure;
        auto request = Call(kProbeId, kFail, 2, r.properties);
        SentReply reply = Ask(o, *request, ++number);
        EXPECT_EQ(reply.error.Code(), r.failure.Code()) << r.what;
        EXPECT_EQ(sink->Count(Common::Trace::kError, r.failure.Code()), r.logged ? 1u : 0u) << r.what;
    }
}

// The completion handler does not keep the conversation alive, so a call can outlast it. The late
// result is then dropped with a debug line instead of being sent.
TEST_F(Dispatch, AReplyAfterTheConversationWentIsLogged)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    boost::shared_ptr<ReplyLog> log = boost::make_shared<ReplyLog>();
    boost::shared_ptr<Communication::Conversation> conversation(new FakeConversation(Guid(1), 0, log));
    CompletionHandlerImpl handler(conversation, 5, true);
    // Drops the last owner, so the conversation is gone before Complete runs.
    conversation.reset();
    handler.Complete(Common::Error(), nullptr, 0);
    EXPECT_TRUE(log->Replies().empty());
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, DispatchErrorCode::kClientDisconnected), 1u);
    // The first Complete used up the handler although nothing was sent. A second one, even with an
    // error, must neither reply nor log, so the count stays 1.
    handler.Complete(Common::Error(1, 0x99), nullptr, 0);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, DispatchErrorCode::kClientDisconnected), 1u) << "answered twice";
}

TEST_F(Dispatch, ARequestWaitsForTheOpeningBoundedly)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // Opened in time: the request is checked against the opened state.
    Open late = Start(*m_dispatcher, 1);
    auto request = Call(kProbeId, kEcho, 2, {}, {1, 2, 3});
    // OnRequest blocks until the conversation is opened, so it needs a thread of its own while the
    // test opens the conversation.
    std::thread asker([&] {
        const uint64_t number = 3, value = 0;
        late.handler->OnRequest(late.conversation, &number, *request, &value);
    });
    // Gives the request time to start waiting; 50 ms is well within the 300 ms allowed for the
    // opening.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_dispatcher->OnConversation(std::unique_ptr<Communication::Conversation>(late.conversation),
                                 Caller(1, Platform::ProcessToken()));
    asker.join();
    ASSERT_TRUE(late.log->WaitFor(1));
    // Access bit 1 became known only with the opening. This code shows that the request was
    // checked afterwards and not against the still empty state.
    EXPECT_EQ(late.log->Of(3).error.Code(), 0xAF0006u);

    // Never opened: logged, no reply, the conversation closed.
    Open never = Start(*m_dispatcher, 2);
    // This conversation is never passed to the dispatcher, so the test has to free it.
    std::unique_ptr<Communication::Conversation> owned(never.conversation);
    const uint64_t number = 4, value = 0;
    auto begin = std::chrono::steady_clock::now();
    never.handler->OnRequest(never.conversation, &number, *request, &value);
    // The limit is 300 ms. The check allows 5 s so that a slow machine does not fail it, while an
    // endless wait still would.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(never.log->Replies().empty());
    EXPECT_EQ(never.log->closes.load(), 1);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, DispatchErrorCode::kRequestFailed), 1u);
    never.handler->OnCancel(nullptr);  // a conversation cancelled before it opened goes
}

TEST_F(Dispatch, ServesItsOwnComponentsAndTheRegisteredOnes)
{
    Open o = Connect(*m_dispatcher, 1, Caller(0, Platform::ProcessToken()));
    // A test component through its stub.
    std::vector<uint8_t> in = {0, 1, 2, 250};
    std::vector<uint8_t> out;
    // Built here instead of through Call because ReadReply has to decode the reply into `out`,
    // which this request is bound to.
    std::unique_ptr<Binding::Request> echo = Binding::Detail::MakeRequest<const std::vector<uint8_t>&, std::vector<uint8_t>&>(
        MethodDescriptor(kProbeId, kEcho, kProbeName, "Echo", 3, 2), {in, "in", 1}, {out, "out", 2});
    echo->SetSelectedVersion(3);
    auto echoMessage = BindingTesting::Transmit(echo->GetMessage());
    SentReply echoed = Ask(o, *echoMessage, 1);
    Common::Error result;
    echo->ReadReply(result, *BindingTesting::MakeReply(echoed.error, echoed.body));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(out, in);

    // 198: the caller of this conversation.
    Core::User user;
    std::unique_ptr<Binding::Request> who = Binding::Detail::MakeRequest<Core::User&>(
        MethodDescriptor(198, 1, "ServiceCallsManager", "GetConnectedUserInfo", 1, 1), {user, "info", 0});
    who->SetSelectedVersion(1);
    auto whoMessage = BindingTesting::Transmit(who->GetMessage());
    SentReply answered = Ask(o, *whoMessage, 2);
    who->ReadReply(result, *BindingTesting::MakeReply(answered.error, answered.body));
    EXPECT_TRUE(result.IsSuccess());
    // The account's UID is the prefix followed by the effective user id, so for user id 1000 it
    // would be S-1-22-1-1000.
    EXPECT_EQ(user.UID, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
    EXPECT_FALSE(user.Name.empty());

    // 221: every component served, ascending, built once.
    std::vector<ServiceManagement::InterfaceInfo> schema;
    std::unique_ptr<Binding::Request> list = Binding::Detail::MakeRequest<std::vector<ServiceManagement::InterfaceInfo>&>(
        MethodDescriptor(221, 1, "ServiceManager", "GetServiceSchema", 2, 1), {schema, "schema", 0});
    list->SetSelectedVersion(2);
    // Asked twice because the list is built once and kept. If it were extended on each call, the
    // second answer would hold more than three entries.
    for (uint64_t number : {3, 4}) {
        auto listMessage = BindingTesting::Transmit(list->GetMessage());
        SentReply listed = Ask(o, *listMessage, number);
        list->ReadReply(result, *BindingTesting::MakeReply(listed.error, listed.body));
        EXPECT_TRUE(result.IsSuccess());
        ASSERT_EQ(schema.size(), 3u);
        EXPECT_EQ(schema[0].ID, 198u);
        EXPECT_EQ(schema[1].ID, 221u);
        // The highest and lowest version of component 221 itself; the probe's 3 and 2 below come
        // from ProbeInfo.
        EXPECT_EQ(schema[1].Version, 2u);
        EXPECT_EQ(schema[1].MinVersion, 1u);
        EXPECT_EQ(schema[2].ID, kProbeId);
        EXPECT_EQ(schema[2].Version, 3u);
        EXPECT_EQ(schema[2].MinVersion, 2u);
        EXPECT_EQ(schema[2].Features, 0u);
    }

    // Without a caller, 198 has no one to name.
    Open anonymous = Connect(*m_dispatcher, 2, Caller(0, nullptr));
    // The same request is transmitted a second time. It gets past the access check without a
    // caller and fails in the method, which needs a token to name somebody.
    auto whoAgain = BindingTesting::Transmit(who->GetMessage());
    EXPECT_EQ(Ask(anonymous, *whoAgain, 1).error.Code(), DispatchErrorCode::kNoCallerToken);
}

TEST_F(Dispatch, ASecondStubOfANumberIsRefused)
{
    std::unique_ptr<ComponentStub> again(new ProbeStub(m_probe));
    Common::Error result;
    m_dispatcher->RegisterStub(result, again);
    EXPECT_EQ(result.Code(), 0xB90002u);
    // The stub is gone although it was refused, so a caller cannot try again with it.
    EXPECT_FALSE(again);
    std::unique_ptr<ComponentStub> none;
    // Registering an empty pointer does nothing and counts as success.
    m_dispatcher->RegisterStub(result, none);
    EXPECT_TRUE(result.IsSuccess());
}

// Covers the three ways a cancel arrives: for one request by its number, for the whole
// conversation, and for a number that is not running.
TEST_F(Dispatch, CancelsReachTheRunningWorkers)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Open o = Connect(*m_dispatcher, 1, Caller(0, Platform::ProcessToken()));
    // One request that finished, then one that holds.
    auto echo = Call(kProbeId, kEcho, 2);
    Ask(o, *echo, 1);
    auto hold = Call(kProbeId, kHold, 2);
    const uint64_t two = 2, value = 0;
    o.handler->OnRequest(o.conversation, &two, *hold, &value);
    ASSERT_TRUE(m_probe.holding.Wait());
    // A second request under the running number is served, but cancels reach the first.
    const uint64_t cancelNumber = 9, target = 2;
    // The cancel is a request of its own: it has number 9, names 2 as its target, and gets its own
    // reply. With those of requests 1 and 2 that makes three.
    o.handler->OnCancelRequest(nullptr, &cancelNumber, &target);
    ASSERT_TRUE(o.log->WaitFor(3));
    EXPECT_TRUE(o.log->Of(9).error.IsSuccess());
    EXPECT_EQ(m_probe.handler.cancels.load(), 1);
    // Hold returns success when it is cancelled, and the dispatcher passes that on instead of an
    // error of its own.
    EXPECT_TRUE(o.log->Of(2).error.IsSuccess());

    // Closing the conversation cancels what runs; what has ended is no longer kept.
    std::vector<boost::shared_ptr<Worker>> running = {nullptr};
    // The reply comes before the worker has left the manager's list, so the test waits for an
    // empty list; otherwise the old worker could be taken for the next one. `running` starts with
    // an empty entry so that the loop is entered.
    for (int i = 0; i < 1000 && !running.empty(); ++i) {
        m_workers.GetWorkers(running);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(running.empty());
    Probe& probe = m_probe;
    auto again = Call(kProbeId, kHold, 2);
    const uint64_t three = 3;
    o.handler->OnRequest(o.conversation, &three, *again, &value);
    // The latch `holding` was already used by the first hold, so the start of the second one is
    // seen from the worker list.
    for (int i = 0; i < 1000 && running.empty(); ++i) {
        m_workers.GetWorkers(running);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(running.size(), 1u);
    // Drops the test's own reference, so it does not keep the worker alive after its call has
    // ended.
    running.clear();
    // The routine has pushed its handler once it is waiting.
    for (int i = 0; i < 1000 && probe.handler.cancels.load() < 2; ++i) {
        // A cancel that comes before Hold has pushed its handler is not counted by the probe, so
        // it is repeated until the counter reaches 2.
        o.handler->OnCancel(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(probe.handler.cancels.load(), 2);
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, DispatchErrorCode::kRequestFailed), 0u)
        << "ended requests were still kept";
    ASSERT_TRUE(o.log->WaitFor(4));
    EXPECT_TRUE(o.log->Of(3).error.IsSuccess());
    const uint64_t unknownTarget = 77, cancelAgain = 10;
    // A target that is not running is no error: the cancel is still answered, and with success.
    o.handler->OnCancelRequest(nullptr, &cancelAgain, &unknownTarget);
    ASSERT_TRUE(o.log->WaitFor(5));
    EXPECT_TRUE(o.log->Of(10).error.IsSuccess());
}

// Returns -1 if the error has no such parameter, which equals none of the values the tests expect.
int64_t IntParameter(const Common::Error& e, const char* name)
{
    int64_t value = -1;
    e.GetIntParameter(name, value);
    return value;
}

// Polls (bounded) until the worker manager runs `count` workers.
bool WaitForWorkers(WorkerManager& workers, size_t count)
{
    std::vector<boost::shared_ptr<Worker>> running;
    // Up to 2000 rounds of 5 ms, about 10 s. The number has to match exactly, so this also serves
    // to wait for workers to end.
    for (int i = 0; i < 2000; ++i) {
        workers.GetWorkers(running);
        if (running.size() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Polls (bounded) until the session has no call in flight: a place goes back just after the
// reply has been written.
bool WaitForNoCalls(ServerDispatcher& d, uint64_t session)
{
    for (int i = 0; i < 2000 && d.CallsInFlight().CallsOfSession(session) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reads the count again, because the loop also ends when its rounds are used up.
    return d.CallsInFlight().CallsOfSession(session) == 0;
}

// The held calls fill the bounds step by step: two in session 11 reach the bound of the session,
// and a third in session 12 reaches that of the user. A refused call has to be answered while the
// others still hold, so it was not queued.
TEST_F(Dispatch, CallsBeyondTheBoundOfTheirSessionOrLocalUserAreRefusedAtOnce)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // At most 2 calls for a session and 3 for a local user, summed over that user's sessions.
    const CallLimits limits{2, 3};
    std::unique_ptr<ServerDispatcher> d = Make(&m_workers, &limits);
    Platform::TokenRef self = Platform::ProcessToken();
    Platform::TokenRef nobody = Platform::AccountToken(65534);
    ASSERT_TRUE(nobody);
    // Two conversations of one session, another session of the same local user, another
    // user's session, and a session from the network with the same user's token.
    Open first = Connect(*d, 1, Caller(0, self), 11);
    Open second = Connect(*d, 2, Caller(0, self), 11);
    Open sameUser = Connect(*d, 3, Caller(0, self), 12);
    Open otherUser = Connect(*d, 4, Caller(0, nobody), 13);
    // The same token as the first three, but from another host, so its calls must not count
    // against the local user's bound.
    Open remote = Connect(*d, 5, Caller(0, self, u"192.0.2.7"), 14);
    const uint64_t value = 0;
    auto hold = Call(kProbeId, kHold, 2);
    auto echo = Call(kProbeId, kEcho, 2, {}, {4, 2});
    // Does not wait for a reply, since a held call sends none until it is released.
    auto send = [&](Open& o, uint64_t number) { o.handler->OnRequest(o.conversation, &number, *hold, &value); };

    send(first, 1);
    send(second, 2);
    // Both calls have to be running before the third is sent. Session 11 then has 2 of 2 places
    // taken and the user 2 of 3.
    ASSERT_TRUE(WaitForWorkers(m_workers, 2));
    struct Row {
        const char* what;
        Open* on;
        uint32_t code;
        const char* bound;  // the parameter that names the session
    } refusals[] = {
        {"the session's third call", &first, DispatchErrorCode::kCallsBusy, "session"},
        {"the session's third call on its other conversation", &second, DispatchErrorCode::kCallsBusy, "session"},
    };
    uint64_t number = 10;
    for (const Row& r : refusals) {
        SentReply reply = Ask(*r.on, *echo, ++number);
        EXPECT_EQ(reply.error.Code(), r.code) << r.what;
        // The error names the session that is full, here 11, on either of its conversations.
        EXPECT_EQ(IntParameter(reply.error, r.bound), 11) << r.what;
        EXPECT_EQ(IntParameter(reply.error, "limit"), 2) << r.what;
    }
    // The user's third call runs in another session; a fourth is refused by the user's bound.
    send(sameUser, 3);
    ASSERT_TRUE(WaitForWorkers(m_workers, 3));
    // Session 12 has only 1 of its 2 places taken, so this refusal can only come from the user's
    // bound of 3.
    SentReply userBusy = Ask(sameUser, *echo, ++number);
    EXPECT_EQ(userBusy.error.Code(), DispatchErrorCode::kCallsBusy);
    EXPECT_EQ(IntParameter(userBusy.error, "limit"), 3);
    EXPECT_EQ(IntParameter(userBusy.error, "calls"), 3);
    std::u16string user;
    EXPECT_TRUE(userBusy.error.GetStringParameter("user", user));
    EXPECT_EQ(user, Connectivity::WindowsToken(self).GetSidString());
    // Two refusals by the session's bound and one by the user's, each logged once as a warning.
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, DispatchErrorCode::kCallsBusy), 3u);
    // Others are served meanwhile: another user, and the same token from the network.
    EXPECT_TRUE(Ask(otherUser, *echo, ++number).error.IsSuccess());
    EXPECT_TRUE(Ask(remote, *echo, ++number).error.IsSuccess());

    // The held calls end: their places come back, and the session's calls run again.
    m_probe.release.Set();
    // Two replies each: the refusal sent earlier and the held call that ends now.
    ASSERT_TRUE(first.log->WaitFor(2));
    ASSERT_TRUE(sameUser.log->WaitFor(2));
    EXPECT_TRUE(first.log->Of(1).error.IsSuccess());
    // A place is given back only after the reply has been written, so the replies alone do not
    // show that the session can take a call again.
    EXPECT_TRUE(WaitForWorkers(m_workers, 0));
    SentReply again = Ask(first, *echo, ++number);
    EXPECT_TRUE(again.error.IsSuccess());
    EXPECT_EQ(again.body.empty(), false);
    for (Open* o : {&first, &second, &sameUser, &otherUser, &remote})
        o->handler->OnError(Common::Error(1, 0xAE0003));
}

TEST_F(Dispatch, ACallKeepsItsPlaceUntilItsReplyIsWrittenAndGivesItBackOnEveryPath)
{
    // With one place per session, a place that is still taken shows in the very next call. The
    // user's bound of 8 is high enough to play no part.
    const CallLimits limits{1, 8};
    std::unique_ptr<ServerDispatcher> d = Make(&m_workers, &limits);
    Platform::TokenRef self = Platform::ProcessToken();
    const uint64_t value = 0;
    auto echo = Call(kProbeId, kEcho, 2, {}, {7});

    // A reply that waits for the peer: the call is still in flight after its method ended.
    Open waiting = Connect(*d, 1, Caller(0, self), 21);
    Latch writing, written;
    // Keeps the thread that writes the reply inside the write until the test sets `written`, like
    // a peer that does not read.
    waiting.log->onReply = [&] {
        writing.Set();
        written.Wait();
    };
    const uint64_t one = 1;
    waiting.handler->OnRequest(waiting.conversation, &one, *echo, &value);
    ASSERT_TRUE(writing.Wait());
    // Echo has returned by now, but its reply is still being written, so the call still counts.
    EXPECT_EQ(d->CallsInFlight().CallsOfSession(21), 1u);
    // Removed before the next request; the refusal's reply would otherwise block on `written` too,
    // which is set only after Ask returns.
    waiting.log->onReply = nullptr;
    EXPECT_EQ(Ask(waiting, *echo, 2).error.Code(), DispatchErrorCode::kCallsBusy);
    written.Set();
    ASSERT_TRUE(waiting.log->WaitFor(2));
    EXPECT_TRUE(waiting.log->Of(1).error.IsSuccess());
    EXPECT_TRUE(WaitForNoCalls(*d, 21));
    // A call counts for its session and for its user, and both counts have to go back.
    EXPECT_EQ(d->CallsInFlight().CallsOfUser(Connectivity::WindowsToken(self).GetSidString()), 0u);

    // Refused after its place was taken (the stub refuses the method, no worker could be
    // had): the place comes back with the refusal.
    NoWorkers none;
    std::unique_ptr<ServerDispatcher> workerless = Make(&none, &limits);
    for (ServerDispatcher* dispatcher : {d.get(), workerless.get()}) {
        Open o = Connect(*dispatcher, 2, Caller(0, self), 22);
        auto refused = Call(kProbeId, kRefused, 2);
        EXPECT_TRUE(Ask(o, *refused, 1).error.IsFailure());
        // With a single place, one kept by the refused call before would show as kCallsBusy.
        // Success is not required, because the dispatcher without workers fails this call as well.
        EXPECT_TRUE(Ask(o, *echo, 2).error.Code() != DispatchErrorCode::kCallsBusy);
        EXPECT_TRUE(WaitForNoCalls(*dispatcher, 22));
        o.handler->OnError(Common::Error(1, 0xAE0003));
    }
    waiting.handler->OnError(Common::Error(1, 0xAE0003));
}

// A call is offered to run where its request was read unless its method may block as a rule;
// read elsewhere than on a session's reader (here), it runs on a thread of the pool anyway.
TEST_F(Dispatch, ShortMethodsAreOfferedToRunWhereTheyWereReadAndBlockingOnesAreNot)
{
    NotingWorkers noting(m_workers);
    std::unique_ptr<ServerDispatcher> d = Make(&noting);
    Open o = Connect(*d, 1, Caller(0, Platform::ProcessToken()));
    auto echo = Call(kProbeId, kEcho, 2, {}, {1});
    EXPECT_TRUE(Ask(o, *echo, 1).error.IsSuccess());
    // Set before the call, so Hold returns at once and Ask does not have to wait for a cancel.
    m_probe.release.Set();
    auto hold = Call(kProbeId, kHold, 2);
    EXPECT_TRUE(Ask(o, *hold, 2).error.IsSuccess());
    // In the order of the calls: Echo was offered, Hold was not because MayBlock is true for it.
    EXPECT_EQ(noting.offers, (std::vector<bool>{true, false}));
    o.handler->OnError(Common::Error(1, 0xAE0003));
}

TEST_F(Dispatch, SessionsGetTheirSubstituteTokenAndTellTheirConversations)
{
    // Static, so that the hook lambdas can use it without a capture. It is cleared because it
    // would keep the entries of an earlier run of the test in the same process.
    static std::vector<std::string> calls;
    calls.clear();
    SetCreateWorkerTokenHook([](uint64_t& token) {
        // 0x55 is 85, which is why the entries below read "release 85".
        token = 0x55;
        calls.push_back("create");
    });
    SetReleaseWorkerTokenHook([](uint64_t token) { calls.push_back("release " + std::to_string(token)); });
    m_dispatcher->OnSessionOpened(12);
    m_dispatcher->OnSessionOpened(12);  // the first session is kept, the second released
    EXPECT_EQ(calls, (std::vector<std::string>{"create", "create", "release 85"}));
    ASSERT_TRUE(m_dispatcher->FindSession(12));
    EXPECT_EQ(m_dispatcher->FindSession(12)->handle, 0x55u);
    EXPECT_FALSE(m_dispatcher->FindSession(13));

    // A request runs with the session's token as its thread's substitution token.
    Open o = Connect(*m_dispatcher, 1, Caller(0, Platform::ProcessToken()), 12);
    auto echo = Call(kProbeId, kEcho, 2);
    EXPECT_TRUE(Ask(o, *echo, 1).error.IsSuccess());
    EXPECT_EQ(m_probe.seenToken.load(), 0x55u);

    // A running request that subscribed hears of the session's end.
    Subscriber subscriber;
    // Set before the hold is sent, because Hold subscribes at its start. The subscriber is a local
    // variable, so the test has to wait for the reply of the hold before it returns.
    m_probe.subscriber = &subscriber;
    auto hold = Call(kProbeId, kHold, 2);
    const uint64_t number = 2, value = 0;
    o.handler->OnRequest(o.conversation, &number, *hold, &value);
    ASSERT_TRUE(m_probe.holding.Wait());
    // Releases the session's token, forgets the session and tells its conversations, although one
    // of their calls is still running.
    m_dispatcher->OnSessionClosed(12);
    EXPECT_EQ(calls.back(), "release 85");
    EXPECT_FALSE(m_dispatcher->FindSession(12));
    EXPECT_EQ(subscriber.errors.load(), 1) << "the session's end was not passed on";

    // The conversation's failure reaches the routine's own handler; the subscription
    // ignores it.
    o.handler->OnError(Common::Error(1, 0xAE0003));
    // Hold pushed this handler itself, so it hears of the conversation's failure; the subscriber
    // was told once already and is not told again.
    EXPECT_EQ(m_probe.handler.disconnects.load(), 1);
    EXPECT_EQ(subscriber.errors.load(), 1);
    // A disconnect is not a cancel for Hold, whose loop watches only the cancel count and this
    // latch.
    m_probe.release.Set();
    ASSERT_TRUE(o.log->WaitFor(2));
    // The hooks apply to the whole process and would otherwise write into this test's list during
    // later tests.
    SetCreateWorkerTokenHook(nullptr);
    SetReleaseWorkerTokenHook(nullptr);
}

// Tells its name when the session ends, and may end another subscription from inside.
class NamedSubscriber : public ConversationStatusHandler {
public:
    NamedSubscriber(std::string name, std::vector<std::string>& told) : m_name(std::move(name)), m_told(told) {}
    void OnConversationError(Common::Error& result) override { result = Common::Error(); }
    void OnSessionClosed() override
    {
        m_told.push_back(m_name);
        // Ends another subscription while the record is still telling its handlers, so the record
        // has to cope with a removal during its own pass.
        if (ends)
            ends->reset();
    }
    boost::shared_ptr<ConversationNotifyHolder>* ends = nullptr;

private:
    std::string m_name;
    std::vector<std::string>& m_told;
};

// Every running call of a conversation subscribes to its status: the subscriptions are
// told in the order they were made, a holder that goes ends every subscription of its
// handler, and one ended from inside a notice is not told any more. With thousands of
// them, ended in any order, the rest are told as before.
TEST_F(Dispatch, StatusHandlersAreToldInOrderUntilTheirHolderGoes)
{
    Open o = Connect(*m_dispatcher, 1, Caller(0, Platform::ProcessToken()));
    // Reaches the record behind the handler interface, so subscriptions can be made directly,
    // without a running call for each.
    auto* record = dynamic_cast<ServerDispatcher::ConversationInfo*>(o.handler);
    ASSERT_NE(record, nullptr);
    std::vector<std::string> told;
    NamedSubscriber a("a", told), b("b", told), c("c", told), d("d", told);
    // Declared after the subscribers and so destroyed before them: no subscription is left for a
    // handler that is gone.
    boost::shared_ptr<ConversationNotifyHolder> a1, hb, hc, a2, hd;
    record->RegisterStatusHandler(a1, &a);
    record->RegisterStatusHandler(hb, &b);
    record->RegisterStatusHandler(hc, &c);
    record->RegisterStatusHandler(a2, &a);
    record->RegisterStatusHandler(hd, &d);
    ASSERT_TRUE(a1 && hb && hc && a2 && hd);
    // d was registered after c, so it has not been told yet when c ends it.
    c.ends = &hd;
    hb.reset();
    record->OnSessionClosed();
    // The order of registration is a, b, c, a, d. b ended before the notice and d during it, which
    // leaves a, c, a.
    EXPECT_EQ(told, (std::vector<std::string>{"a", "c", "a"}));

    told.clear();
    a1.reset();  // both of a's subscriptions end; its second holder then ends nothing
    record->OnSessionClosed();
    EXPECT_EQ(told, (std::vector<std::string>{"c"}));
    a2.reset();
    hc.reset();
    told.clear();
    record->OnSessionClosed();
    EXPECT_TRUE(told.empty());

    const int kMany = 5000;
    std::vector<std::unique_ptr<NamedSubscriber>> many;
    // Has its full size from the start, since each registration writes its holder into a fixed
    // place of the vector.
    std::vector<boost::shared_ptr<ConversationNotifyHolder>> holders(kMany);
    for (int i = 0; i < kMany; ++i) {
        many.emplace_back(new NamedSubscriber(std::to_string(i), told));
        record->RegisterStatusHandler(holders[i], many.back().get());
    }
    // Every third one stays; the others end from both ends towards the middle.
    std::vector<std::string> expected;
    // Removals alternate between the front and the back, so they follow neither the order of
    // registration nor its reverse. Of 5000, the multiples of 3 from 0 to 4998 stay, 1667 in all.
    for (int i = 0, j = kMany - 1; i <= j; ++i, --j) {
        if (i % 3 != 0)
            holders[i].reset();
        if (j % 3 != 0)
            holders[j].reset();
    }
    for (int i = 0; i < kMany; i += 3)
        expected.push_back(std::to_string(i));
    record->OnSessionClosed();
    EXPECT_EQ(told, expected);
    holders.clear();
}

// Records that end close together reach the release thread while it is already on its
// way for the first of them: every one is still destroyed, round after round.
// Records that end together, a few or more than one release thread takes in a round (the
// helpers that start then end with the queue): each is destroyed, round after round.
TEST_F(Dispatch, RecordsThatEndTogetherAreAllReleased)
{
    // Polls until `done` holds, at most 20 s.
    auto settle = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // Counts on through all rounds, so no conversation reuses the id of one whose record may still
    // be waiting for its release.
    uint32_t id = 0;
    for (const int conversations : {24, 600}) {
        for (uint32_t round = 0; round < 3; ++round) {
            // All conversations are opened before the first one ends, so that the ends come as
            // close together as possible.
            std::vector<Open> opened;
            for (int i = 0; i < conversations; ++i)
                opened.push_back(Connect(*m_dispatcher, ++id, Caller(0, Platform::ProcessToken())));
            for (Open& o : opened)
                o.handler->OnError(Common::Error(1, 0xAE0003));
            settle([&] { return m_dispatcher->LiveRecordCount() == 0; });
            EXPECT_EQ(m_dispatcher->LiveRecordCount(), 0) << conversations << ", round " << round;
            // The flag is in the log, which outlives the conversation; the record count alone
            // would not show that the conversation itself was destroyed.
            for (const Open& o : opened)
                EXPECT_TRUE(o.log->destroyed.load()) << conversations << ", round " << round;
        }
    }
    // A release is counted out just after its record is destroyed.
    settle([] { return ServerDispatcher::QueuedReleases() == 0; });
    EXPECT_EQ(ServerDispatcher::QueuedReleases(), 0u);
    // The highest number is kept for the whole process and depends on timing, so only the fact
    // that something was queued can be checked.
    EXPECT_GT(ServerDispatcher::MostQueuedReleases(), 0u);
}

// The steps follow the order of a real stop: first no new conversations, then the workers are
// cancelled, and finally destruction waits for the records that are left.
TEST_F(Dispatch, StopTakesNoNewConversationsCancelsWorkersAndWaitsForEveryRelease)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Open o = Connect(*m_dispatcher, 1, Caller(0, Platform::ProcessToken()));
    auto hold = Call(kProbeId, kHold, 2);
    const uint64_t number = 1, value = 0;
    o.handler->OnRequest(o.conversation, &number, *hold, &value);
    ASSERT_TRUE(m_probe.holding.Wait());

    m_dispatcher->StopServer();
    // The complete list, which also shows that the fixture's dispatcher made one server, started
    // it and stopped it once.
    EXPECT_EQ(m_events, (std::vector<std::string>{"make add_qrv_pipe [local_add_qrv_pipe]", "start", "stop"}));
    // A conversation offered now is logged, never answered.
    Common::GUID late = Guid(2);
    Communication::ConversationHandler* handler = m_dispatcher->CreateConversationHandler(&late);
    // After the stop no record is made. The dispatcher itself acts as the handler and only logs
    // what arrives.
    EXPECT_EQ(handler, static_cast<Communication::ConversationHandler*>(m_dispatcher.get()));
    boost::shared_ptr<ReplyLog> lateLog = boost::make_shared<ReplyLog>();
    FakeConversation lateConversation(late, 0, lateLog);
    auto echo = Call(kProbeId, kEcho, 2);
    const uint64_t lateNumber = 1;
    handler->OnRequest(&lateConversation, &lateNumber, *echo, &value);
    bool logged = false;
    // This line is recognised by its text and level rather than by an error code.
    for (const auto& e : sink->Errors())
        logged |= e.level == Common::Trace::kDebug && e.error.NarrowText() == "ConversationHandler::OnRequest on service stop.";
    EXPECT_TRUE(logged);
    EXPECT_TRUE(lateLog->Replies().empty());

    // Cancels the held call, which ends it with success. The conversation stays open and its reply
    // is still sent.
    m_dispatcher->StopWorkers();
    EXPECT_EQ(m_probe.handler.cancels.load(), 1);
    ASSERT_TRUE(o.log->WaitFor(1));
    EXPECT_TRUE(o.log->Of(1).error.IsSuccess());

    // The conversation is still there: destruction closes it, and every record goes.
    std::thread destroy([&] { m_dispatcher.reset(); });
    destroy.join();
    // The test never ended this conversation, so the one close comes from the destruction, which
    // returns only after the record has gone.
    EXPECT_EQ(o.log->closes.load(), 1);
    EXPECT_TRUE(o.log->destroyed.load());
}

TEST_F(Dispatch, ImpersonatingWorkersMakeTheProcessTokenTheSubstitutionToken)
{
    const std::string doc = "<resource><value key=\"workers_impersonate\">1</value></resource>";
    // Has to be loaded before the dispatcher is built, since the token is expected on this thread
    // right after construction.
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    // Declared outside the block, so that the handle can be looked up again after the dispatcher
    // is gone.
    uint64_t token = 0;
    {
        // No server factory is given and StartServer is not called; the conversations are handed
        // to the dispatcher directly.
        ServerDispatcherOptions options;
        options.workers = &m_workers;
        options.openTimeoutMs = 100;
        options.drainTimeoutMs = 100;
        ServerDispatcher d("p", "", options);
        EXPECT_TRUE(d.WorkersImpersonate());
        ASSERT_TRUE(Platform::GetThreadSubstitutionToken(token));
        ASSERT_NE(token, 0u);
        Platform::TokenRef held = Platform::TokenFromHandle(token);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->uid, Platform::ProcessToken()->uid);

        // A method that runs as the caller does so: here the caller is the service itself.
        std::unique_ptr<ComponentStub> stub(new ProbeStub(m_probe));
        Common::Error registered;
        d.RegisterStub(registered, stub);
        Open o = Connect(d, 1, Caller(0, Platform::ProcessToken()));
        auto echo = Call(kProbeId, kEcho, 2, {}, {9});
        EXPECT_TRUE(Ask(o, *echo, 1).error.IsSuccess());
        // No caller: the method does not run as the service.
        Open anonymous = Connect(d, 2, Caller(0, nullptr));
        // With impersonation on, a call without a caller has to fail. If it ran with the
        // substitution token instead, it would act with the rights of the service.
        EXPECT_EQ(Ask(anonymous, *echo, 1).error.Code(), AccessErrorCode::kAccessDenied);
    }
    // Starts at 1, so the expected 0 must have been written by the call and is not just the
    // initial value.
    uint64_t after = 1;
    ASSERT_TRUE(Platform::GetThreadSubstitutionToken(after));
    EXPECT_EQ(after, 0u);
    // The dispatcher owned the token behind the handle, so its destruction also makes the handle
    // invalid.
    EXPECT_FALSE(Platform::TokenFromHandle(token));
    // The resource applies to the whole process; left in place, it would make the dispatchers of
    // later tests impersonate as well.
    Common::Resource::Reset();
}

}  // namespace
