#include "jobs/redirect_manager.h"

#include "common/trace.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"

namespace RedirectManagement {

const char kRedirectManagerName[] = "RedirectManager";

namespace {

enum : uint64_t {
    kSiteUnknownMethod = 0x00DB000100000001ull,
};

const char* MethodName(uint32_t method) { return method == kRemoteLaunch ? "RemoteLaunch" : ""; }

bool SameCertificates(const CertificateList& a, const CertificateList& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Body != b[i].Body || a[i].Key != b[i].Key)
            return false;
    return true;
}

}  // namespace

void Target::Save(Serialization::Serializer& s) const
{
    s.Write("Address", Address);
    Serialization::SerializerFieldScope credentials(s, "Credentials");
    Serialization::SerializeOptionalCredentials(s, Credentials);
    credentials.Close();
    s.Write("ServiceID", ServiceID);
    Serialization::SaveField(s, "Certificate", Certificate);
}

void Target::Load(Serialization::Deserializer& d)
{
    Target read;
    d.Read("Address", read.Address);
    Serialization::DeserializerFieldScope credentials(d, "Credentials");
    Serialization::DeserializeOptionalCredentials(d, read.Credentials);
    credentials.Close();
    d.Read("ServiceID", read.ServiceID);
    Serialization::LoadField(d, "Certificate", read.Certificate);
    *this = std::move(read);
}

bool operator==(const Target& a, const Target& b)
{
    if (a.Address != b.Address || a.Credentials != b.Credentials || a.ServiceID != b.ServiceID ||
        a.Certificate.IsNull() != b.Certificate.IsNull())
        return false;
    return a.Certificate.IsNull() || SameCertificates(a.Certificate.Value(), b.Certificate.Value());
}

Binding::Detail::MethodDescriptor RedirectManagerMethod(uint32_t method)
{
    return Binding::Detail::MethodDescriptor(kRedirectManagerId, method, kRedirectManagerName, MethodName(method),
                                             kRedirectManagerHighestVersion, kRedirectManagerLowestVersion);
}

std::unique_ptr<Binding::Request> RequestRemoteLaunch(const Target& target, const Core::ScriptPtr& script)
{
    try {
        return Binding::Detail::MakeRequest<const Target&, const Core::ScriptPtr&>(
            RedirectManagerMethod(kRemoteLaunch), {target, "target", 0}, {script, "script", 0});
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        throw;
    }
}

RedirectManagerComponentStub::RedirectManagerComponentStub(RedirectManager* component)
    : m_component(component), m_componentName(kRedirectManagerName)
{
}

const Core::ComponentInfo& RedirectManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kRedirectManagerId>::Instance();
}

void RedirectManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                 const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                 const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    if (methodId != kRemoteLaunch)
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    const Binding::Detail::RoutineDescriptor d{m_componentName, MethodName(methodId), interfaceVersion};
    Binding::Detail::CreateRoutine(routine, m_component, &RedirectManager::RemoteLaunch, d, body, length, handler,
                                   {"target", 0}, {"script", 0});
}

}  // namespace RedirectManagement
