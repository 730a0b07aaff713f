#pragma once
// The security manager of the pin tests: its tables in a folder of the test's own, and an
// administrator's request running on the calling thread while a pin is added (pins are an
// administrator's to add). Tests only.
#include "common/text.h"
#include "core/dispatch/testing/fake_context.h"
#include "security/security_manager_impl.h"

#include <memory>
#include <string>

namespace EndToEnd {

// This thread runs a request of an administrator while it lives.
class AsAdministrator {
public:
    AsAdministrator() : m_context(&m_user), m_running(&m_context) {}

private:
    DispatchTesting::FakeCaller m_user{true};
    DispatchTesting::CallerContext m_context;
    DispatchTesting::RunningFor m_running;
};

// A security manager whose tables lie in `folder`.
inline std::unique_ptr<SecurityManagement::SecurityManagerImpl> PinManager(const std::string& folder)
{
    SecurityManagement::SecurityManagerSettings s;
    s.componentsBehavior = u"QRV";
    s.trustedLocation = Common::Utf8ToWide("file://" + folder + "/");
    s.registrationTablePath = Common::Utf8ToWide(folder + "/agent.sdb");
    s.hashesTablePath = Common::Utf8ToWide(folder + "/agent.tch");
    return std::unique_ptr<SecurityManagement::SecurityManagerImpl>(new SecurityManagement::SecurityManagerImpl(s));
}

}  // namespace EndToEnd
