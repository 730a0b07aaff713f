#include "builder/media_builder_manager.h"

#include <tuple>

namespace MediaBuilderManagement {

const char kMediaBuilderManagerName[] = "MediaBuilderManager";

void ProductConfiguration::Save(Serialization::Serializer& s) const
{
    s.Write("ID", ID);
    s.Write("Title", Title);
    s.Write("Description", Description);
    s.Write("Version", Version);
}

void ProductConfiguration::Load(Serialization::Deserializer& d)
{
    d.Read("ID", ID);
    d.Read("Title", Title);
    d.Read("Description", Description);
    d.Read("Version", Version);
}

bool operator==(const ProductConfiguration& a, const ProductConfiguration& b)
{
    return std::tie(a.ID, a.Title, a.Description, a.Version) == std::tie(b.ID, b.Title, b.Description, b.Version);
}

void Product::Save(Serialization::Serializer& s) const
{
    s.Write("ID", ID);
    s.Write("Title", Title);
    s.Write("Description", Description);
    s.Write("Version", Version);
    Serialization::SaveField(s, "Configurations", Configurations);
}

void Product::Load(Serialization::Deserializer& d)
{
    d.Read("ID", ID);
    d.Read("Title", Title);
    d.Read("Description", Description);
    d.Read("Version", Version);
    Serialization::LoadField(d, "Configurations", Configurations);
}

bool operator==(const Product& a, const Product& b)
{
    return std::tie(a.ID, a.Title, a.Description, a.Version, a.Configurations) ==
           std::tie(b.ID, b.Title, b.Description, b.Version, b.Configurations);
}

MediaBuilderManagerComponentStub::MediaBuilderManagerComponentStub(MediaBuilderManager* component)
    : m_component(component)
{
}

const Core::ComponentInfo& MediaBuilderManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kMediaBuilderManagerId>::Instance();
}

void MediaBuilderManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                     const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                     const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    if (methodId != kGetProducts)
        Binding::Detail::ThrowUnknownComponentMethod(0x00C0010100000001ull, methodId);
    Binding::Detail::RoutineDescriptor d{kMediaBuilderManagerName, "GetProducts", interfaceVersion};
    const MediaBuilderManager* component = m_component;
    Binding::Detail::CreateRoutine(routine, component, &MediaBuilderManager::GetProducts, d, body, length, handler,
                                   {"products", 0});
}

}  // namespace MediaBuilderManagement
