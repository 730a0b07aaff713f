#pragma once
// The process-wide certificate check that an access point falls back on when its status
// handler names none. The security layer sets it at start-up; until then, and after it is
// cleared, it is empty. The slot holds the check weakly: whoever sets it keeps it alive,
// so a check is never handed out after its owner has let it go.
#include <boost/shared_ptr.hpp>

namespace Network {
class CheckCertificateCallback;
}  // namespace Network

namespace Binding {

// The check while its owner still holds it, else an empty pointer.
boost::shared_ptr<Network::CheckCertificateCallback> GetDefaultCertificateCheck();

// Installs the check (an empty pointer clears the slot).
void SetDefaultCertificateCheck(const boost::shared_ptr<Network::CheckCertificateCallback>& check);

}  // namespace Binding
