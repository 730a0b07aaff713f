/*
 * Drives the multiplexer with real socket pairs: a test writes a byte to one end and waits until
 * the handler, on the multiplexer's thread, has counted it. The cases cover thread identity, the
 * one-shot timer, nested pauses, a throwing handler and changes made from inside a handler. The
 * objects are declared multiplexer first, so the sockets can still remove themselves when they are
 * destroyed. The last case checks the state changes of MultithreadFramework, with hooks whose
 * answers the test sets.
 */
#include "network/async_multiplexer.h"
#include "network/multithread_framework.h"
#include "network/network_error.h"
#include "network/test_helpers.h"

#include "common/testing/recording_sink.h"
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace {

// A socket end whose readiness the test makes by writing to the other end.
class TestSocket : public Network::AsyncMultiplexer::Socket {
public:
    TestSocket(Network::AsyncMultiplexer& owner) : m_owner(owner)
    {
        EXPECT_EQ(Platform::CreateSocketPair(m_read, m_write), 0u);
    }
    // Runs before the descriptor members are destroyed, so the poller still gets a valid
    // descriptor to remove. Removal also waits for a running handler.
    ~TestSocket() override { m_owner.RemoveSocket(this); }
    int Descriptor() const override { return m_read.Get(); }
    void OnReadable() override
    {
        char buf[64];
        ssize_t n = ::read(m_read.Get(), buf, sizeof buf);
        // Stored before the count goes up, so a test that has seen calls change can read it.
        onOwnThread = m_owner.IsOwnThread();
        // The byte has already been read, so a restarted thread does not meet it again, and the
        // throw skips the count.
        if (n > 0 && buf[0] == '!')
            throw Common::Error(0x1234, 0x30099, "handler failure");
        calls += n > 0 ? 1 : 0;
    }
    void Poke(const char* what = "x") { ASSERT_EQ(::write(m_write.Get(), what, 1), 1); }

    std::atomic<int> calls{0};
    std::atomic<bool> onOwnThread{false};

private:
    Network::AsyncMultiplexer& m_owner;
    Platform::Descriptor m_read, m_write;
};

class TimerMultiplexer : public Network::AsyncMultiplexer {
public:
    // Stops the thread while the counters and the OnTimer override still exist; the base
    // destructor would be too late for both.
    ~TimerMultiplexer() override { PauseForGood(); }
    void OnTimer() override
    {
        fired++;
        ownThread = IsOwnThread();
    }
    std::atomic<int> fired{0};
    std::atomic<bool> ownThread{false};
};

TEST(AsyncMultiplexer, HandlersRunOnItsThread)
{
    TimerMultiplexer m;
    TestSocket s(m);
    m.AddSocket(&s);
    EXPECT_FALSE(m.IsOwnThread());
    s.Poke();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return s.calls == 1; }));
    EXPECT_TRUE(s.onOwnThread);
    m.RemoveSocket(&s);
    EXPECT_EQ(m.SocketCount(), 0u);
}

TEST(AsyncMultiplexer, TimerFiresOnceAfterItsTime)
{
    TimerMultiplexer m;
    TestSocket s(m);
    m.AddSocket(&s);
    // A delay of 0 makes the timer due at once: the loop waits with timeout 0, finds the time
    // reached and fires.
    m.SetTimer(0);
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return m.fired == 1; }));
    EXPECT_TRUE(m.ownThread);
    m.SetTimer(30);
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return m.fired == 2; }));
    // One shot: with the thread paused and resumed nothing more fires.
    m.Stop();
    m.Start();
    // Run handles the timer before the ready sockets in a pass. A timer that was still armed and
    // due would therefore have fired by the time this byte is counted.
    s.Poke();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return s.calls == 1; }));
    EXPECT_EQ(m.fired, 2);
}

TEST(AsyncMultiplexer, PausesNestAndHoldTheThread)
{
    TimerMultiplexer m;
    TestSocket s(m);
    m.AddSocket(&s);
    m.Stop();
    m.Stop();
    // Paused: the thread is gone, so nothing can read what arrives.
    s.Poke();
    // The pause count goes 2, 1, 0 over the two Start calls, and only the last one starts the
    // thread. The byte waits in the socket meanwhile.
    m.Start();
    EXPECT_EQ(s.calls, 0) << "one pause still holds";
    m.Start();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return s.calls == 1; }));
}

TEST(AsyncMultiplexer, HandlerErrorIsLoggedAndEndsTheThread)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    TimerMultiplexer m;
    TestSocket s(m);
    m.AddSocket(&s);
    s.Poke("!");
    ASSERT_TRUE(NetworkTest::WaitFor([&] {
        // The handler's error 0x30099 is expected as the reason inside the multiplexer's own
        // 0x30002, so both codes are checked.
        for (auto& e : log->Errors())
            if (e.level == 3 && e.error.Code() == 0x30002 && e.error.Reason().Code() == 0x30099)
                return true;
        return false;
    }));
    s.Poke();
    // The thread ended; a pause and resume starts it again.
    m.Stop();
    // Still zero: the first byte led to the throw and the second has no thread to read it. Stop
    // has waited for the loop to end, so the value cannot change here.
    EXPECT_EQ(s.calls, 0);
    m.Start();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return s.calls == 1; }));
}

TEST(AsyncMultiplexer, ChangesFromItsOwnThread)
{
    // A handler that removes every socket and arms the timer, as an address change does.
    class Self : public Network::AsyncMultiplexer {
    public:
        ~Self() override { PauseForGood(); }
        void OnTimer() override { fired = true; }
        std::atomic<bool> fired{false};
    } m;
    class Remover : public TestSocket {
    public:
        Remover(Self& m) : TestSocket(m), self(m) {}
        void OnReadable() override
        {
            TestSocket::OnReadable();
            // Each call pauses and resumes on the thread itself. It must not wait for its own end,
            // and the briefly empty list does not end the loop, which looks at it only after the
            // handler returns.
            self.RemoveAllSockets();
            self.AddSocket(this);
            self.SetTimer(0);
        }
        Self& self;
    } s(m);
    m.AddSocket(&s);
    s.Poke();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return m.fired.load(); }));
    EXPECT_EQ(m.SocketCount(), 1u);
}

class Framework : public Network::MultithreadFramework {
public:
    bool canStart = true, canStop = true, onStart = true, onStop = true;
    int started = 0, stopped = 0;
    bool CanStart(void*) override { return canStart; }
    bool CanStop(void*) override { return canStop; }
    bool OnStart(void*) override
    {
        ++started;
        return onStart;
    }
    bool OnStop(void*) override
    {
        ++stopped;
        return onStop;
    }
};

TEST(MultithreadFramework, GuardedTransitions)
{
    Framework f;
    EXPECT_EQ(f.GetState(), 0u);
    EXPECT_TRUE(f.Start());
    EXPECT_EQ(f.GetState(), 1u);
    EXPECT_FALSE(f.Start()) << "1 -> 1 is no transition";
    EXPECT_EQ(f.started, 1);
    EXPECT_TRUE(f.Stop());
    EXPECT_EQ(f.GetState(), 0u);
    EXPECT_FALSE(f.Stop());
    EXPECT_EQ(f.stopped, 1);

    f.onStart = false;
    // OnStart does run here, which makes started 2. The refused CanStart below leaves it at 2.
    EXPECT_FALSE(f.Start());
    EXPECT_EQ(f.GetState(), 0u) << "a failed OnStart goes back to 0";
    f.onStart = true;
    f.canStart = false;
    EXPECT_FALSE(f.Start());
    EXPECT_EQ(f.started, 2) << "CanStart false runs nothing";
    f.canStart = true;
    ASSERT_TRUE(f.Start());
    f.onStop = false;
    EXPECT_FALSE(f.Stop());
    EXPECT_EQ(f.GetState(), 1u) << "a failed OnStop goes back to 1";
    EXPECT_FALSE(f.SetState(2)) << "the base allows 0 and 1 only";
    // Succeeds although onStop is still false, so a direct SetState does not depend on OnStop's
    // answer. The repeat is refused because 0 to 0 is no transition.
    EXPECT_TRUE(f.SetState(0));
    EXPECT_FALSE(f.SetState(0));
}

}  // namespace
