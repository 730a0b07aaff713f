#pragma once
// The redirect manager as clients see it (component 219, "RedirectManager"): the record that
// names a target machine, the interface, the request builder with which other components
// record a remote launch, and the server stub.
//
// Target, fields in this order, every one required on reading (a missing or unreadable field
// fails the read with the deserializer's error):
//   "Address"      wide string: the target's address as the connector takes it ("host" or
//                  "host:port")
//   "Credentials"  a field holding the optional form of the credential pair ("optional_type"
//                  with "is_null" and, when set, "value" with "UserName" and "Password", the
//                  password in the password-field form)
//   "ServiceID"    u32: the service on the target to which the certificate belongs
//   "Certificate"  a field holding the optional form of a "vector" of "item"s, each a
//                  certificate with its key ("Body", and "Key" enciphered)
// An absent or empty certificate list means none.
//
// Method (interface versions 1 to 2), arguments of mode 0:
//   1 "RemoteLaunch"  "target" (Target), "script" (a script pointer, binding/script.h)
// A method number other than 1 throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD". The stub
// does not own the component, which outlives it.
#include "binding/component_info.h"
#include "binding/request.h"
#include "binding/routine.h"
#include "binding/script.h"
#include "common/credentials.h"
#include "security/security_manager.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RedirectManagement {

typedef std::vector<SecurityManagement::CertificateWithKey> CertificateList;

struct Target {
    std::u16string Address;
    Core::Optional<Common::Credentials> Credentials;
    uint32_t ServiceID = 0;
    Core::Optional<CertificateList> Certificate;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
};

bool operator==(const Target& a, const Target& b);
inline bool operator!=(const Target& a, const Target& b) { return !(a == b); }

class RedirectManager {
public:
    virtual ~RedirectManager() = default;
    virtual Common::Error RemoteLaunch(const Target& target, const Core::ScriptPtr& script) = 0;
};

enum RedirectManagerMethod : uint32_t {
    kRemoteLaunch = 1,
};

constexpr uint32_t kRedirectManagerId = 219;
extern const char kRedirectManagerName[];  // "RedirectManager"
constexpr uint64_t kRedirectManagerHighestVersion = 2;
constexpr uint64_t kRedirectManagerLowestVersion = 1;

// The descriptor of a method's calls (no version selected).
Binding::Detail::MethodDescriptor RedirectManagerMethod(uint32_t method);

// The request of a remote launch, to be recorded (as a request script) and sent later; it is
// not sent here. A failure while building is logged and thrown.
std::unique_ptr<Binding::Request> RequestRemoteLaunch(const Target& target, const Core::ScriptPtr& script);

class RedirectManagerComponentStub : public Core::ComponentStub {
public:
    explicit RedirectManagerComponentStub(RedirectManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;
    // A remote launch waits for the target machine.
    bool MayBlock(uint32_t) override { return true; }

private:
    RedirectManager* m_component;
    std::string m_componentName;
};

}  // namespace RedirectManagement
