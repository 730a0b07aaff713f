/*
 * Decides whether the calling thread may act on an owned object by asking a replaceable context
 * source. The source is a process-wide pointer guarded by a mutex; each query takes its own
 * reference through CurrentSource and then calls the source with the mutex released.
 * CheckOwnerAccess tries the cheapest grounds first: no context, then a matching owner, then the
 * privilege.
 */
#include "core/zul/owner_access.h"

#include "common/trace.h"
#include "core/zul/zul_error.h"

#include <mutex>

namespace ZUL {

OperationalContextSource::~OperationalContextSource() = default;

namespace {

const uint64_t kSiteNoContext = 0x00B2F00300000001ull;

std::mutex g_sourceLock;
boost::shared_ptr<OperationalContextSource> g_source;

// Returns a counted reference, so a source replaced by another thread meanwhile stays alive until
// the caller is done with it.
boost::shared_ptr<OperationalContextSource> CurrentSource()
{
    std::lock_guard<std::mutex> hold(g_sourceLock);
    return g_source;
}

Common::Error NoContext()
{
    return Common::Error(kSiteNoContext, ErrorCode::kNoOperationalContext,
                         "The calling thread runs in no operational context.");
}

}  // namespace

boost::shared_ptr<OperationalContextSource> SetOperationalContextSource(
    const boost::shared_ptr<OperationalContextSource>& source)
{
    std::lock_guard<std::mutex> hold(g_sourceLock);
    boost::shared_ptr<OperationalContextSource> previous = g_source;
    g_source = source;
    return previous;
}

bool HasOperationalContext()
{
    boost::shared_ptr<OperationalContextSource> source = CurrentSource();
    return source && source->HasContext();
}

void GetCurrentUserId(std::u16string& id)
{
    boost::shared_ptr<OperationalContextSource> source = CurrentSource();
    if (!source)
        throw NoContext();
    // Filled in a local first, so the caller's id keeps its old value when this throws.
    std::u16string user;
    Common::Error result = source->GetUserId(user);
    if (result.IsFailure())
        throw result;
    id = user;
}

Common::Error QueryCurrentUserPrivilege(bool& privileged)
{
    boost::shared_ptr<OperationalContextSource> source = CurrentSource();
    if (!source)
        return NoContext();
    return source->QueryPrivilege(privileged);
}

bool CheckOwnerAccess(const std::u16string& owner)
{
    boost::shared_ptr<OperationalContextSource> source = CurrentSource();
    if (!source || !source->HasContext())
        return true;
    // A user id the context cannot tell matches no owner; the privilege decides then.
    std::u16string user;
    if (source->GetUserId(user).IsSuccess() && user == owner)
        return true;
    // Starts false, so a source that succeeds without writing the flag denies.
    bool privileged = false;
    Common::Error result = source->QueryPrivilege(privileged);
    if (result.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kWarning, result);
        return false;
    }
    return privileged;
}

}  // namespace ZUL
