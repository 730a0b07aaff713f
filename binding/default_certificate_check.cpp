#include "binding/default_certificate_check.h"

#include "common/sync.h"

#include <boost/weak_ptr.hpp>

namespace Binding {

namespace {

struct Slot {
    Common::CriticalSection lock;
    boost::weak_ptr<Network::CheckCertificateCallback> check;
};

Slot& TheSlot()
{
    // Never destroyed: connecting threads may still ask while the process ends.
    static Slot* const slot = new Slot;
    return *slot;
}

}  // namespace

boost::shared_ptr<Network::CheckCertificateCallback> GetDefaultCertificateCheck()
{
    Slot& slot = TheSlot();
    Common::CriticalSectionGuard guard(slot.lock);
    // lock() takes a new strong reference only while the use count is not zero, so a check
    // that is being destroyed is never handed out.
    return slot.check.lock();
}

void SetDefaultCertificateCheck(const boost::shared_ptr<Network::CheckCertificateCallback>& check)
{
    Slot& slot = TheSlot();
    Common::CriticalSectionGuard guard(slot.lock);
    slot.check = check;
}

}  // namespace Binding
