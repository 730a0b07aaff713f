// The bound of calls in flight, through the real host with the call module on the local
// pipe: a session that sends more requests than its bound allows gets the busy error for
// each call past it at once (nothing waits for a place), in the order it sent them, while
// the calls it holds run on and other callers are answered; a second session of the same
// user meets the user's bound; the places come back as the calls end.
#include "binding/request.h"
#include "common/bytes.h"
#include "common/registry.h"
#include "common/text.h"
#include "connectivity/communication/conversation_frame.h"
#include "connectivity/communication/reply_message.h"
#include "connectivity/identity_settings.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/server_dispatcher.h"
#include "network/session.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/echo_component.h"
#include "tests/harness/process_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using EndToEnd::CallClient;
typedef std::vector<uint8_t> Bytes;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

void AppendU64(Bytes& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A framed packet (docs/formats.md "Framed packets"): version 2, signature 0x5F3B, type,
// field, body length, body.
Bytes Packet(uint8_t type, uint64_t field, const Bytes& body)
{
    Bytes out = {2, 0, 0, 0, 0x3B, 0x5F, type};
    AppendU64(out, field);
    AppendU64(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A conversation frame (docs/formats.md "Conversation frame"): number, reference, a GUID
// of the client's, kind; the payload follows.
Bytes Frame(uint64_t number, uint64_t reference, uint8_t kind)
{
    Bytes body;
    AppendU64(body, number);
    AppendU64(body, reference);
    const std::string id = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";
    body.insert(body.end(), id.begin(), id.end());
    body.push_back(0);
    body.insert(body.end(), {kind, 0, 0, 0});
    return body;
}

// The request packet of conversation request `number` (no context): the frame over the
// request message in layout 2.
Bytes RequestPacket(uint64_t packetId, uint64_t number, Binding::Request& request)
{
    Bytes body = Frame(number, 0, 0);
    const Connectivity::Packet& message = request.GetMessage().ConvertMessageHeaderVersion(2);
    body.insert(body.end(), message.Data(), message.Data() + message.Size());
    return Packet(1, packetId, body);
}

std::unique_ptr<Binding::Request> SlowRequest(uint32_t& limit)
{
    return Binding::Detail::MakeRequest<uint32_t&>(EndToEnd::MethodOf(EndToEnd::kSlowMethod, "Slow"),
                                                   {limit, "limit", 0});
}

std::unique_ptr<Binding::Request> EchoRequest(std::vector<uint8_t>& data, std::u16string& user)
{
    return Binding::Detail::MakeRequest<std::vector<uint8_t>&, std::u16string&>(EndToEnd::EchoDescriptor(),
                                                                                {data, "data", 0}, {user, "user", 2});
}

// One channel of a local session of its own that the test writes requests on as bytes and
// reads the replies of by hand, so that it can send many requests without waiting for any.
// Every read is bounded: a reply that does not come in time ends the channel.
class RawCalls {
public:
    // `window`: the bytes of replies the channel takes before the host must wait for its
    // reading (0: the session's default).
    static std::unique_ptr<RawCalls> Open(Common::Error& why, uint32_t window = 0)
    {
        std::unique_ptr<Network::StreamSocket> stream;
        Connectivity::ConnectLocalPipe(why, "local_add_qrv_pipe", Connectivity::GetCurrentToken(), stream);
        if (why.IsFailure())
            return nullptr;
        std::unique_ptr<RawCalls> calls(new RawCalls);
        Network::SessionParameters parameters;
        if (window)
            parameters.receiveWindow = window;
        calls->m_session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr, &parameters);
        calls->m_channel = calls->m_session->OpenChannel(nullptr, 0, 0);
        if (!calls->m_channel)
            return nullptr;
        // The client information of a client (docs/formats.md "Client information").
        const Bytes info = Packet(5, calls->m_nextPacket++, {8, 0, 0, 0, 3, 0, 1, 2});
        if (!calls->m_channel->Write(info.data(), info.size()))
            return nullptr;
        return calls;
    }
    ~RawCalls()
    {
        if (m_channel)
            m_channel->Interrupt();
        m_session->Close();
    }

    // Sends the request as conversation request `number`.
    bool Send(uint64_t number, Binding::Request& request)
    {
        const Bytes packet = RequestPacket(m_nextPacket++, number, request);
        return m_channel->Write(packet.data(), packet.size());
    }

    // Ends the channel's reads and writes at this end (the host's end stays as it is).
    void Interrupt() { m_channel->Interrupt(); }

    // Asks, as conversation request `number`, for request `target` to be cancelled.
    bool Cancel(uint64_t number, uint64_t target)
    {
        const Bytes packet = Packet(1, m_nextPacket++, Frame(number, target, 4));
        return m_channel->Write(packet.data(), packet.size());
    }

    // The next reply: its request number and error; false when none came within `limit`.
    bool NextReply(uint64_t& number, Common::Error& error, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::atomic<bool> done{false};
        std::thread guard([&] {
            const auto end = Clock::now() + limit;
            while (!done.load() && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load())
                m_channel->Interrupt();
        });
        const bool got = ReadReply(number, error);
        done = true;
        guard.join();
        return got;
    }


private:
    RawCalls() = default;

    bool ReadAll(Bytes& into, size_t size)
    {
        into.resize(size);
        return size == 0 || m_channel->ReadAll(into.data(), size, nullptr, 0, false) == size;
    }

    bool ReadReply(uint64_t& number, Common::Error& error)
    {
        Bytes header, body;
        for (;;) {
            if (!ReadAll(header, 23))
                return false;
            const uint64_t length = Common::GetU64(header.data() + 15);
            if (length > (1u << 20) || !ReadAll(body, static_cast<size_t>(length)))
                return false;
            if (header[6] == 3)
                break;  // a reply; anything else the host sends (progress) is skipped
        }
        const Connectivity::PacketDataProxy packet(body.data(), body.size());
        const Communication::ConversationFrame frame = Communication::ConversationFrame::Read(packet);
        number = frame.reference;
        Communication::ReplyMessageImpl reply;
        Common::Error parsed;
        reply.ParseInPlace(parsed, Connectivity::PacketDataProxy(frame.payload, frame.payloadSize));
        if (parsed.IsFailure())
            return false;
        reply.GetError(error);
        return true;
    }

    boost::shared_ptr<Network::Session> m_session;
    std::unique_ptr<Network::StreamSocket> m_channel;
    uint64_t m_nextPacket = 1;
};

// Another caller, on a session of its own, calls Echo again and again while it runs; the
// longest any of its calls took.
class OtherCaller {
public:
    OtherCaller()
    {
        m_thread = std::thread([this] {
            Common::Error why;
            std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why);
            if (!client) {
                m_failure = "no connection: " + Describe(why);
                return;
            }
            while (!m_stop.load()) {
                std::vector<uint8_t> data(100, 0x5A);
                std::u16string user;
                const auto begin = Clock::now();
                Common::Error e = EndToEnd::CallEcho(*client, data, user, std::chrono::seconds(10));
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
                std::lock_guard<std::mutex> hold(m_lock);
                if (e.IsFailure() && m_failure.empty())
                    m_failure = Describe(e);
                m_longest = std::max(m_longest, took);
                ++m_calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~OtherCaller() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string Failure()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_failure;
    }
    std::chrono::milliseconds Longest()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_longest;
    }
    int Calls()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_failure;
    std::chrono::milliseconds m_longest{0};
    int m_calls = 0;
};

class CallsInFlight : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_host.Prepare()); }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors().substr(0, 4000);
            EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
        }
    }
    void SetConnectivitySetting(const std::u16string& name, uint32_t value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }
    void SetServiceSetting(const std::u16string& name, uint32_t value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Core::kDispatcherSettingsKey, 0, name,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }
    void Start()
    {
        ASSERT_TRUE(m_host.Start()) << m_host.host.Errors();
        m_started = true;
    }

    EndToEnd::CallHost m_host;
    bool m_started = false;
};

TEST_F(CallsInFlight, CallsPastTheBoundOfTheirSessionOrUserGetTheBusyErrorAtOnceInTheirOrder)
{
    const uint32_t kPerSession = 16, kPerUser = 24;
    const int kRequests = 1000;
    SetServiceSetting(u"MaxCallsPerSession", kPerSession);
    SetServiceSetting(u"MaxLocalCallsPerUser", kPerUser);
    Start();
    OtherCaller other;

    Common::Error why;
    std::unique_ptr<RawCalls> first = RawCalls::Open(why);
    ASSERT_TRUE(first) << Describe(why);
    // Calls that hold their places until they are cancelled, then more than the bound.
    uint32_t limit = 120000;
    std::unique_ptr<Binding::Request> slow = SlowRequest(limit);
    std::vector<uint8_t> data(100, 0xA5);
    std::u16string user;
    std::unique_ptr<Binding::Request> echo = EchoRequest(data, user);
    const auto sendBegin = Clock::now();
    uint64_t number = 0;
    for (uint32_t i = 0; i < kPerSession; ++i)
        ASSERT_TRUE(first->Send(++number, *slow));
    // Written from a thread of its own: a host that stopped reading would hold the writes.
    std::thread writer([&] {
        for (uint64_t n = kPerSession + 1; n <= uint64_t(kRequests); ++n)
            if (!first->Send(n, *echo))
                return;
    });
    // Every call past the bound is refused, each once, in the order sent.
    uint64_t expected = kPerSession;
    int busy = 0;
    std::string wrong;
    for (int i = 0; i < kRequests - int(kPerSession); ++i) {
        uint64_t answered = 0;
        Common::Error error;
        if (!first->NextReply(answered, error)) {
            wrong = "no reply after " + std::to_string(i) + " replies";
            break;
        }
        if (answered != ++expected && wrong.empty())
            wrong = "reply of request " + std::to_string(answered) + " where " + std::to_string(expected) + " was due";
        if (error.Code() == Core::DispatchErrorCode::kCallsBusy)
            ++busy;
        else if (wrong.empty())
            wrong = "request " + std::to_string(answered) + ": " + Describe(error);
    }
    writer.join();
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(busy, kRequests - int(kPerSession));
    std::printf("%d calls past the bound refused in %lld ms\n", busy,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sendBegin).count()));

    // Others were answered meanwhile, in time.
    other.Stop();
    EXPECT_EQ(other.Failure(), "");
    EXPECT_GT(other.Calls(), 0);
    EXPECT_LT(other.Longest(), std::chrono::seconds(1));

    // A second session of the same user has the user's remaining places, then its bound.
    std::unique_ptr<RawCalls> second = RawCalls::Open(why);
    ASSERT_TRUE(second) << Describe(why);
    for (uint32_t i = 1; i <= kPerUser - kPerSession; ++i)
        ASSERT_TRUE(second->Send(i, *slow));
    ASSERT_TRUE(second->Send(100, *echo));
    uint64_t answered = 0;
    Common::Error error;
    ASSERT_TRUE(second->NextReply(answered, error));
    EXPECT_EQ(answered, 100u);
    EXPECT_EQ(error.Code(), Core::DispatchErrorCode::kCallsBusy) << Describe(error);
    std::u16string bound;
    EXPECT_TRUE(error.GetStringParameter("user", bound)) << Describe(error);

    // The held calls are cancelled: each ends, and their places come back.
    for (RawCalls* calls : {first.get(), second.get()}) {
        const uint64_t held = calls == first.get() ? kPerSession : kPerUser - kPerSession;
        for (uint64_t n = 1; n <= held; ++n)
            ASSERT_TRUE(calls->Cancel(2000 + n, n));
        int ended = 0;
        for (uint64_t i = 0; i < 2 * held; ++i) {
            ASSERT_TRUE(calls->NextReply(answered, error)) << "after " << i << " replies";
            ended += answered <= held && error.Code() == EndToEnd::kSlowCancelled;
        }
        EXPECT_EQ(ended, int(held));
    }
    Common::Error last;
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (uint64_t n = 200; Clock::now() < end; ++n) {
        ASSERT_TRUE(first->Send(n, *echo));
        ASSERT_TRUE(first->NextReply(answered, last));
        if (last.Code() != Core::DispatchErrorCode::kCallsBusy)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(last.IsSuccess()) << Describe(last);

    // Each refusal was logged at level 3.
    EXPECT_TRUE(m_host.host.WaitForError("as many calls in flight as it may", std::chrono::seconds(10)));
}

// A session whose client sends requests and never reads a reply: the replies fill the
// channel's small window and wait. The host holds no more threads for it than the calls its
// bound lets in flight and a few of the session's own, answers other callers meanwhile, and
// once a reply has waited for the reply-write deadline ("BodyStallTimeout") the channel is
// closed and the threads are back.
TEST_F(CallsInFlight, ASessionThatReadsNoReplyHoldsNoMoreThreadsThanItsBoundAndGivesThemBack)
{
    const uint32_t kPerSession = 32;
    const uint32_t kStallSeconds = 2;
    const int kRequests = 1000;
    SetServiceSetting(u"MaxCallsPerSession", kPerSession);
    SetConnectivitySetting(u"BodyStallTimeout", kStallSeconds);
    Start();
    const pid_t pid = m_host.host.Pid();
    OtherCaller other;
    for (int i = 0; i < 500 && other.Calls() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int idle = EndToEnd::SettledThreadCount(pid, std::chrono::seconds(2));

    Common::Error why;
    std::unique_ptr<RawCalls> silent = RawCalls::Open(why, 4096);
    ASSERT_TRUE(silent) << Describe(why);
    std::vector<uint8_t> data(100, 0xA5);
    std::u16string user;
    std::unique_ptr<Binding::Request> echo = EchoRequest(data, user);
    std::atomic<int> sent{0};
    std::thread writer([&] {
        for (uint64_t n = 1; n <= uint64_t(kRequests); ++n) {
            if (!silent->Send(n, *echo))
                return;
            ++sent;
        }
    });
    // While the host still holds the session, its threads stay within the bound.
    int most = 0;
    const auto watchEnd = Clock::now() + std::chrono::seconds(kStallSeconds);
    while (Clock::now() < watchEnd) {
        most = std::max(most, EndToEnd::ThreadCount(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("%d threads before, at most %d while %d requests were sent\n", idle, most, sent.load());
    EXPECT_LT(most, idle + int(kPerSession) + 16) << idle << " threads before, " << sent.load() << " requests sent";

    // The replies waited past the deadline: the host closes the channel, and its threads go.
    EXPECT_TRUE(m_host.host.WaitForError("the channel is closed.", std::chrono::seconds(60)))
        << "the host kept the channel whose replies nobody read";
    silent->Interrupt();
    writer.join();
    const int after = EndToEnd::SettledThreadCount(pid, std::chrono::seconds(2));
    std::printf("%d threads after the deadline\n", after);
    EXPECT_LE(after, idle + 2) << idle << " threads before";

    // The calls past the bound were refused, not held.
    EXPECT_TRUE(m_host.host.WaitForError("as many calls in flight as it may", std::chrono::seconds(10)));
    other.Stop();
    EXPECT_EQ(other.Failure(), "");
    EXPECT_LT(other.Longest(), std::chrono::seconds(1));
}

}  // namespace
