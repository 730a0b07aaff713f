#pragma once
// SecurityManagement::SecurityManagerImpl, component 205 "SecurityManager": the agent's
// keeper of service certificates and trust behind the interface of security_manager.h.
//
//   - GetCertificate, GetServerCertificate: the certificate issued to this module for a
//     service (its client-certificate folder, by "nsComment"), and the agent's server
//     certificate ("UseCertificate", else the one it issued itself, server_certificate.h);
//     only DER leaves, never a key.
//   - AcquireTicket: a short-lived certificate ("CN = Security ticket", "nsComment" the
//     service number, a random positive serial) for the caller's RSA public key, signed
//     with the key of the service's certificate. Administrators only.
//   - AddTrustedService, RemoveTrustedService, GetTrustedServices: the service registration
//     table and the trusted-certificate folder, which holds each registered certificate as
//     long as some registration does. Administrators only, and never on a machine booted
//     into the bootable agent (machine manager 145; without it that test is skipped).
//   - AddTrustedCertificate, RemoveTrustedCertificate, GetTrustedHash: the pins of the
//     trusted hashes table, which the check of outgoing connections reads. Changes are for
//     administrators only.
//
// An administrator is the caller of the running request (the operational context of the
// calling thread) whose user information says so; a call without a context is refused.
// Every method returns its own error with what went wrong as its reason and throws
// nothing. The component keeps no lock: the tables lock themselves, and a sequence of
// table calls within one method is not atomic as a whole.
#include "binding/component.h"
#include "security/security_manager.h"
#include "security/service_registration_table.h"
#include "security/trusted_certificates_checker.h"
#include "security/trusted_hashes_table.h"

#include "core/records/machine_manager.h"
#include "network/ssl/certificate_check.h"
#include "network/ssl/certificate_object.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace SecurityManagement {

// What the component reads once when it is made.
struct SecurityManagerSettings {
    // The module's kind: "QRV", "KTP" or "ZDM".
    std::u16string componentsBehavior;
    // The trusted-certificate folder's location.
    std::u16string trustedLocation;
    std::u16string registrationTablePath;
    std::u16string hashesTablePath;

    // From the resource file and the registry (trust_locations.h).
    static SecurityManagerSettings FromSystem();
};

// The start-up parameter that asks for a long-lived ticket.
extern const char kLongTicketParameter[];  // "{57985570-4FCE-4c1f-8EA8-00F01384D59A}"

class SecurityManagerImpl : public ComponentManagement::Component, public SecurityManager, public PinnedDigests {
public:
    // Throws 0xCD0007 (text 694) when the kind is none of the three.
    explicit SecurityManagerImpl(const SecurityManagerSettings& settings = SecurityManagerSettings::FromSystem());
    // Clears the access points' default check when it is still this manager's.
    ~SecurityManagerImpl() override;

    uint32_t GetNumber() const override { return kSecurityManagerId; }
    std::string GetName() const override { return kSecurityManagerName; }
    uint64_t GetInterfaceVersion() const override { return 2; }
    // Takes the machine manager (component 145) when it is registered.
    void Initialize(ComponentManagement::ComponentManager* manager) override;

    Common::Error GetCertificate(uint32_t serviceID, std::vector<uint8_t>& certificate) override;
    Common::Error AddTrustedService(const ServiceInfo& info, const std::vector<uint8_t>& certificate) override;
    Common::Error RemoveTrustedService(const ServiceInfo& info) override;
    Common::Error GetTrustedServices(std::vector<ServiceInfo>& services) override;
    Common::Error AcquireTicket(uint32_t serviceID, const std::vector<uint8_t>& publicKey, Ticket& newTicket) override;
    Common::Error GetServerCertificate(std::vector<uint8_t>& certificate) override;
    Common::Error AddTrustedCertificate(const std::u16string& address, uint32_t serviceID,
                                        const std::vector<uint8_t>& certificate) override;
    Common::Error RemoveTrustedCertificate(const std::u16string& address, uint32_t serviceID) override;
    Common::Error GetTrustedHash(const std::u16string& address, uint32_t serviceID,
                                 std::vector<uint8_t>& hash) override;
    bool PinnedSha256(const std::u16string& address, uint32_t service, std::vector<uint8_t>& digest) override;

    uint32_t ServiceKind() const { return m_serviceKind; }

private:
    Common::Error GetServiceCertificate(uint32_t serviceID, std::unique_ptr<Network::CertificateObject>& certificate);
    // Throw 0xCD0008 (text 743) and 0xCD000B (text 467).
    void RequireAdministrator();
    void RefuseBootableAgent();
    Common::Error RemoveTrustedServiceChecked(const ServiceInfo& info);
    std::unique_ptr<Network::CertificateFolder> OpenTrustedFolder();

    uint32_t m_serviceKind = 0;
    std::u16string m_trustedLocation;
    ServiceRegistrationTable m_registrations;
    std::atomic<MachineManagement::MachineManager*> m_machineManager{nullptr};
    TrustedHashesTable m_hashes;
    // The pin check over this manager, which access points use when their status handler
    // names none; the binding layer's slot holds it only weakly.
    boost::shared_ptr<Network::CheckCertificateCallback> m_accessPointCheck;
};

// A new component 205 with its stub, for the module's list of components.
std::unique_ptr<SecurityManagerImpl> CreateSecurityManager();

// The validity of a ticket in days: the server setting "LongTicketValidityDays" (default
// 5475) when the calling thread's request carries kLongTicketParameter, else
// "TicketValidityDays" (default 1), both REG_DWORD under HKLM
// "Software\Vornite\Encryption\Server"; a value outside 1 to 36500 counts as unset.
int32_t GetTicketValidityDays();

}  // namespace SecurityManagement
