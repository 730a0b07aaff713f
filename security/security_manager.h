#pragma once
// The security manager as component 205 "SecurityManager" presents it: the interface
// SecurityManagement::SecurityManager with its nine methods, the records that cross the
// wire (ServiceInfo, Ticket) or sit inside other components' records (CertificateWithKey),
// and the server stub that turns a method number into the routine of that method. The
// behaviour behind the methods is SecurityManagerImpl's (security_manager_impl.h).
//
// Methods (interface version 2, lowest 1), with the wire names of their arguments, every
// argument of mode 0:
//   1 "GetCertificate"           "serviceID", "certificate" (out)
//   2 "AddTrustedService"        "info", "certificate"
//   3 "RemoveTrustedService"     "info"
//   4 "GetTrustedServices"       "services" (out)
//   5 "AcquireTicket"            "serviceID", "publicKey", "newTicket" (out)
//   6 "GetServerCertificate"     "certificate" (out)
//   7 "AddTrustedCertificate"    "address", "serviceID", "certificate"
//   8 "RemoveTrustedCertificate" "address", "serviceID"
//   9 "GetTrustedHash"           "address", "serviceID", "hash" (out)
// An argument that a request lacks or that does not parse keeps its empty value (0, empty,
// a record of zeros) and the method still runs; out-arguments are written only when the
// method succeeds. A method number outside 1 to 9 throws 0xAD000B before anything is read.
// Local callers take the interface from component 205's interface registry.
//
// Every field of the records is written under version 0 and read by itself: a field that
// is missing or unreadable inside a version-0 field keeps the value it had.
#include "binding/component_info.h"
#include "binding/routine.h"
#include "common/error.h"
#include "common/guid.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SecurityManagement {

// A service on a machine: "TargetMachine" (GUID), "TargetService".
struct ServiceInfo {
    Common::GUID TargetMachine;
    uint32_t TargetService = 0;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
};

// A security ticket: "TargetService" (carried back as the request held it), "ExpirationDate"
// (the end of the ticket certificate's validity, in milliseconds since 1970-01-01 UTC) and
// "Body" (the ticket certificate's DER).
struct Ticket {
    uint32_t TargetService = 0;
    int64_t ExpirationDate = 0;
    std::vector<uint8_t> Body;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
};

// A certificate with its private key: "Body" (DER) and "Key", written enciphered with the
// password-field cipher (serialization/credential_pair.h) and read deciphered, so that the
// key never travels or rests in the clear inside the records that hold it.
struct CertificateWithKey {
    std::vector<uint8_t> Body;
    std::vector<uint8_t> Key;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
};

class SecurityManager {
public:
    // The DER of the certificate issued to this module for the service; never its key.
    virtual Common::Error GetCertificate(uint32_t serviceID, std::vector<uint8_t>& certificate) = 0;
    virtual Common::Error AddTrustedService(const ServiceInfo& info, const std::vector<uint8_t>& certificate) = 0;
    virtual Common::Error RemoveTrustedService(const ServiceInfo& info) = 0;
    // Appends the trusted services in table order.
    virtual Common::Error GetTrustedServices(std::vector<ServiceInfo>& services) = 0;
    // A ticket certificate for the RSA public key (PKCS #1 RSAPublicKey DER), signed with
    // the key of the service's certificate.
    virtual Common::Error AcquireTicket(uint32_t serviceID, const std::vector<uint8_t>& publicKey,
                                        Ticket& newTicket) = 0;
    virtual Common::Error GetServerCertificate(std::vector<uint8_t>& certificate) = 0;
    // Pins the certificate's thumbprint for (address, service).
    virtual Common::Error AddTrustedCertificate(const std::u16string& address, uint32_t serviceID,
                                                const std::vector<uint8_t>& certificate) = 0;
    virtual Common::Error RemoveTrustedCertificate(const std::u16string& address, uint32_t serviceID) = 0;
    // The pinned 20-byte thumbprint of (address, service).
    virtual Common::Error GetTrustedHash(const std::u16string& address, uint32_t serviceID,
                                         std::vector<uint8_t>& hash) = 0;
    virtual ~SecurityManager() = default;
};

enum SecurityManagerMethod : uint32_t {
    kGetCertificate = 1,
    kAddTrustedService = 2,
    kRemoveTrustedService = 3,
    kGetTrustedServices = 4,
    kAcquireTicket = 5,
    kGetServerCertificate = 6,
    kAddTrustedCertificate = 7,
    kRemoveTrustedCertificate = 8,
    kGetTrustedHash = 9,
};

constexpr uint32_t kSecurityManagerId = 205;
extern const char kSecurityManagerName[];  // "SecurityManager"

// The stub does not own the component.
class SecurityManagerComponentStub : public Core::ComponentStub {
public:
    explicit SecurityManagerComponentStub(SecurityManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    SecurityManager* m_component;
    std::string m_componentName;
};

}  // namespace SecurityManagement
