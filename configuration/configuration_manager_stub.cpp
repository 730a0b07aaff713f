/*
 * Turns a request body into a routine that calls the component. CreateRoutine chooses by method
 * number: GetConfiguration goes through the general binding template, while SetConfiguration has
 * its own routine, which reads its argument when built and calls the component when run. A read
 * error is carried between these two steps and ends as the call's result.
 */
#include "configuration/configuration_manager.h"

#include "binding/argument.h"

namespace ConfigurationManagement {

const char kConfigurationManagerName[] = "ConfigurationManager";

namespace {

const uint64_t kSiteUnknownMethod = 0x00b6010000000001ull;
const uint64_t kSiteSetFailed = 0x9ba272e7279b4c7cull;

const char kConfigurationArgument[] = "configuration";

// SetConfiguration reads its one argument itself: a list that is there but does not read is
// the call's failure, not an empty list that stores nothing and reports success.
class SetConfigurationRoutine : public Binding::Detail::RoutineBase {
public:
    SetConfigurationRoutine(ConfigurationManager* component, const Binding::Detail::RoutineDescriptor& descriptor,
                            const uint8_t* body, uint64_t length,
                            const boost::weak_ptr<Core::CompletionHandler>& handler)
        : RoutineBase(descriptor, handler), m_component(component)
    {
        std::unique_ptr<Serialization::Deserializer> d;
        Binding::Detail::OpenRequestField(d, body, length, descriptor.ComponentName, descriptor.MethodName,
                                          descriptor.InterfaceVersion);
        // An absent field skips the read: the list stays empty, no error is kept, and the
        // component is called with an empty list.
        if (Binding::Detail::NextFieldIs(*d, kConfigurationArgument)) {
            try {
                // Read into a local first, so a load that throws part-way leaves m_configuration
                // empty.
                ConfigurationList read;
                Serialization::LoadField(*d, Serialization::FieldInfo(kConfigurationArgument), read);
                m_configuration = std::move(read);
            } catch (const Common::Error& e) {
                // Kept, not rethrown: a throw here would leave CreateRoutine without a routine,
                // and the error could not become the call's result. Errors from opening or closing
                // the request field are outside this try and do leave the constructor.
                m_readError = e;
            }
        }
        Binding::Detail::CloseRequestField(*d, descriptor.ComponentName, descriptor.MethodName);
    }

protected:
    void Invoke(Common::Error& result) override
    {
        // True only after the catch in the constructor, as a default Common::Error is no failure.
        if (m_readError.IsFailure()) {
            result = SetConfigurationFailed(m_readError);
            return;
        }
        result = m_component->SetConfiguration(m_configuration);
    }
    // The method has no output argument, so there is nothing to add to the reply.
    void WriteOutArguments(Serialization::Serializer&) override {}

private:
    ConfigurationManager* m_component;
    ConfigurationList m_configuration;
    Common::Error m_readError;
};

}  // namespace

// Used for read errors here and for storage or event errors in the manager, so a client sees one
// code and site for both and tells them apart by the reason.
Common::Error SetConfigurationFailed(const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(kSiteSetFailed, ErrorCode::kSetFailed, CatalogueText::kSetFailed);
    e.SetCause(cause);
    return e;
}

const Core::ComponentInfo& ConfigurationManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kConfigurationManagerId>::Instance();
}

void ConfigurationManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                      const uint8_t* body, uint64_t length,
                                                      uint64_t interfaceVersion,
                                                      const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    // The method name is filled in by each case; with the component name it forms the request
    // field's name, such as request_ConfigurationManager_SetConfiguration.
    Binding::Detail::RoutineDescriptor d{kConfigurationManagerName, "", interfaceVersion};
    switch (methodId) {
    case 1: {
        d.MethodName = "GetConfiguration";
        // GetConfiguration is a const method, so the template gets a pointer to const to match it.
        const ConfigurationManager* component = m_component;
        return Binding::Detail::CreateRoutine(routine, component, &ConfigurationManager::GetConfiguration, d, body,
                                              length, handler, {"categories", 0}, {"getDefault", 0},
                                              {kConfigurationArgument, 0});
    }
    case 2:
        d.MethodName = "SetConfiguration";
        routine.reset(new SetConfigurationRoutine(m_component, d, body, length, handler));
        return;
    // Reached without a look at the body, so an unknown number gives this error even when the
    // packet is unreadable.
    default: Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace ConfigurationManagement
