#pragma once
// Common::WaitNotice: what a thread that others depend on is told before it blocks.
//
// A thread may run a call for others that must not stop while the call waits: the reader of
// a multiplexed session runs the handlers of its channels, and while one of them waits for
// something, the session still has to be read. Such a thread installs a notice for the time
// of the call; every blocking wait of the foundation (events, semaphores, the end of a
// thread) tells it once before it blocks, so that it can hand its duty to another thread
// first. A wait that need not block (its event is set already) tells nothing. The notice is
// called outside every lock of the wait, on the waiting thread.
namespace Common {

class WaitNotice {
public:
    virtual void BeforeWait() = 0;

protected:
    ~WaitNotice() = default;
};

// Installs `notice` for the calling thread (null: none) and returns the one it replaces.
WaitNotice* SetThreadWaitNotice(WaitNotice* notice);
// The calling thread's notice, or null.
WaitNotice* ThreadWaitNotice();
// Tells the calling thread's notice, when it has one, that it is about to block.
void NoticeBlockingWait();

}  // namespace Common
