/*
 * Translates between the wire and the security manager: the records save and load their fields by
 * name, and the stub turns a method number into a routine bound to the matching interface method.
 * Save and Load have to agree on names and on order, because ReadField compares the name of the
 * next field with the one it expects. The stub keeps no state beyond the component pointer and
 * name, and leaves reading the request body to the binding layer's CreateRoutine.
 */
#include "security/security_manager.h"

#include "common/text.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"

namespace SecurityManagement {

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be visible in this source alone.
const char kSecurityManagerName[] = "SecurityManager";

namespace {

enum : uint64_t {
    kSiteUnknownMethod = 0x00CD010300000001ull,
    kSiteMissingField = 0x00CD010300000002ull,
};

// One field of a record, looked for by its name: a field that is missing (another one
// comes next) or unreadable keeps its value inside a version-0 field, so that the fields
// after it are still read.
template <class T, class F>
void ReadField(Serialization::Deserializer& d, const char* name, T& value, F read)
{
    // The name is compared before read runs, so when another field comes next the value is not
    // touched. The error thrown here is raised inside TolerantRead, which decides whether it is
    // tolerated.
    Serialization::TolerantRead(d, 1, [&] {
        if (d.GetNextFieldName() != name)
            throw Common::Error(kSiteMissingField, 0xCD0003, "missing field").SetParameter("field", Common::WidenAscii(name));
        read(value);
    });
}

// Shorthand for fields stored just as they are held in memory; a field that needs converting, such
// as Key, passes its own reader to the overload above.
template <class T>
void ReadField(Serialization::Deserializer& d, const char* name, T& value)
{
    ReadField(d, name, value, [&](T& v) { d.Read(name, v); });
}

}  // namespace

void ServiceInfo::Save(Serialization::Serializer& s) const
{
    s.Write("TargetMachine", TargetMachine);
    s.Write("TargetService", TargetService);
}

void ServiceInfo::Load(Serialization::Deserializer& d)
{
    ReadField(d, "TargetMachine", TargetMachine);
    ReadField(d, "TargetService", TargetService);
}

void Ticket::Save(Serialization::Serializer& s) const
{
    // Load relies on this order. If ExpirationDate were written first, reading TargetService would
    // meet another name and leave TargetService at its old value.
    s.Write("TargetService", TargetService);
    s.Write("ExpirationDate", ExpirationDate);
    s.Write("Body", Body);
}

void Ticket::Load(Serialization::Deserializer& d)
{
    ReadField(d, "TargetService", TargetService);
    ReadField(d, "ExpirationDate", ExpirationDate);
    ReadField(d, "Body", Body);
}

void CertificateWithKey::Save(Serialization::Serializer& s) const
{
    s.Write("Body", Body);
    // Key is held deciphered in memory and is converted here, at the moment of writing, so whoever
    // fills the structure must put in the plain key.
    s.Write("Key", Serialization::EncodePassword(Key));
}

void CertificateWithKey::Load(Serialization::Deserializer& d)
{
    ReadField(d, "Body", Body);
    // The enciphered bytes go into a buffer of their own and Key is assigned after DecodePassword
    // has returned, so a failure in either step leaves the earlier key whole.
    ReadField(d, "Key", Key, [&](std::vector<uint8_t>& key) {
        std::vector<uint8_t> field;
        d.Read("Key", field);
        key = Serialization::DecodePassword(field);
    });
}

// The pointer is also passed on to the routines the stub creates, so the component has to outlive
// both the stub and those routines.
SecurityManagerComponentStub::SecurityManagerComponentStub(SecurityManager* component)
    : m_component(component), m_componentName(kSecurityManagerName)
{
}

const Core::ComponentInfo& SecurityManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kSecurityManagerId>::Instance();
}

// The using declaration inside makes the unqualified calls reach the binding template; otherwise
// the name would resolve to this member function. The argument names stand in the order of the
// method's parameters and are part of the wire format, so renaming or swapping one changes what
// callers must send.
void SecurityManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                 const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                 const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    // MethodName starts empty and is filled in by the chosen case before the descriptor is passed
    // on.
    Binding::Detail::RoutineDescriptor d{m_componentName, "", interfaceVersion};
    SecurityManager* c = m_component;
    switch (methodId) {
    case kGetCertificate:
        d.MethodName = "GetCertificate";
        return CreateRoutine(routine, c, &SecurityManager::GetCertificate, d, body, length, handler,
                             {"serviceID", 0}, {"certificate", 0});
    case kAddTrustedService:
        d.MethodName = "AddTrustedService";
        return CreateRoutine(routine, c, &SecurityManager::AddTrustedService, d, body, length, handler, {"info", 0},
                             {"certificate", 0});
    case kRemoveTrustedService:
        d.MethodName = "RemoveTrustedService";
        return CreateRoutine(routine, c, &SecurityManager::RemoveTrustedService, d, body, length, handler,
                             {"info", 0});
    case kGetTrustedServices:
        d.MethodName = "GetTrustedServices";
        return CreateRoutine(routine, c, &SecurityManager::GetTrustedServices, d, body, length, handler,
                             {"services", 0});
    case kAcquireTicket:
        d.MethodName = "AcquireTicket";
        return CreateRoutine(routine, c, &SecurityManager::AcquireTicket, d, body, length, handler, {"serviceID", 0},
                             {"publicKey", 0}, {"newTicket", 0});
    case kGetServerCertificate:
        d.MethodName = "GetServerCertificate";
        return CreateRoutine(routine, c, &SecurityManager::GetServerCertificate, d, body, length, handler,
                             {"certificate", 0});
    case kAddTrustedCertificate:
        d.MethodName = "AddTrustedCertificate";
        return CreateRoutine(routine, c, &SecurityManager::AddTrustedCertificate, d, body, length, handler,
                             {"address", 0}, {"serviceID", 0}, {"certificate", 0});
    case kRemoveTrustedCertificate:
        d.MethodName = "RemoveTrustedCertificate";
        return CreateRoutine(routine, c, &SecurityManager::RemoveTrustedCertificate, d, body, length, handler,
                             {"address", 0}, {"serviceID", 0});
    case kGetTrustedHash:
        d.MethodName = "GetTrustedHash";
        return CreateRoutine(routine, c, &SecurityManager::GetTrustedHash, d, body, length, handler, {"address", 0},
                             {"serviceID", 0}, {"hash", 0});
    // Numbers such as 0 and 10 end here, before any routine has been created.
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace SecurityManagement
