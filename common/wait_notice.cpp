/*
 * Keeps one notice pointer per thread, which needs no lock because no other thread sees it.
 */
#include "common/wait_notice.h"

namespace Common {

namespace {
thread_local WaitNotice* t_notice = nullptr;
}  // namespace

WaitNotice* SetThreadWaitNotice(WaitNotice* notice)
{
    WaitNotice* previous = t_notice;
    t_notice = notice;
    // The caller can reinstall this one afterwards, so installations nest.
    return previous;
}

WaitNotice* ThreadWaitNotice() { return t_notice; }

void NoticeBlockingWait()
{
    if (WaitNotice* notice = t_notice)
        notice->BeforeWait();
}

}  // namespace Common
