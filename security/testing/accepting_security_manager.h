#pragma once
// A security manager for tests that accepts everything and holds nothing: every method
// succeeds and leaves its out-arguments as they were. Tests derive from it to record or
// refuse the one method they are about.
#include "security/security_manager.h"

namespace SecurityTesting {

class AcceptingSecurityManager : public SecurityManagement::SecurityManager {
public:
    Common::Error GetCertificate(uint32_t, std::vector<uint8_t>&) override { return Common::Error(); }
    Common::Error AddTrustedService(const SecurityManagement::ServiceInfo&, const std::vector<uint8_t>&) override
    {
        return Common::Error();
    }
    Common::Error RemoveTrustedService(const SecurityManagement::ServiceInfo&) override { return Common::Error(); }
    Common::Error GetTrustedServices(std::vector<SecurityManagement::ServiceInfo>&) override { return Common::Error(); }
    Common::Error AcquireTicket(uint32_t, const std::vector<uint8_t>&, SecurityManagement::Ticket&) override
    {
        return Common::Error();
    }
    Common::Error GetServerCertificate(std::vector<uint8_t>&) override { return Common::Error(); }
    Common::Error AddTrustedCertificate(const std::u16string&, uint32_t, const std::vector<uint8_t>&) override
    {
        return Common::Error();
    }
    Common::Error RemoveTrustedCertificate(const std::u16string&, uint32_t) override { return Common::Error(); }
    Common::Error GetTrustedHash(const std::u16string&, uint32_t, std::vector<uint8_t>&) override
    {
        return Common::Error();
    }
};

}  // namespace SecurityTesting
