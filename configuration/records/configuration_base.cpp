#include "configuration/records/configuration_base.h"

#include "configuration/records/category_bodies.h"
#include "serialization/field_scope.h"

namespace ConfigurationManagement {

namespace {

const char kBaseField[] = "ConfigurationBase";
const char kPolyTypeField[] = "polyType";
const char kImplField[] = "impl";

template <class T>
bool BodiesEqual(const ConfigurationBase& a, const ConfigurationBase& b)
{
    return static_cast<const T&>(a) == static_cast<const T&>(b);
}

void SaveBody(Serialization::Serializer& s, const ConfigurationBase& c)
{
    switch (c.GetCategory()) {
    case Category::kProtection: SaveProtectionRecord(s, static_cast<const ProtectionConfiguration&>(c)); break;
    case Category::kGeneral: SaveGeneralRecord(s, static_cast<const GeneralConfiguration&>(c)); break;
    case Category::kCentralized: SaveCentralizedRecord(s, static_cast<const CentralizedConfiguration&>(c)); break;
    case Category::kManagedMachine:
        SaveManagedMachineConfiguration(s, static_cast<const ManagedMachineConfiguration&>(c));
        break;
    case Category::kStorageServer:
        SaveStorageServerConfiguration(s, static_cast<const StorageServerConfiguration&>(c));
        break;
    default: break;  // every class of the base is one of the five
    }
}

void LoadBody(Serialization::Deserializer& d, ConfigurationBase& c)
{
    switch (c.GetCategory()) {
    case Category::kProtection: LoadProtectionRecord(d, static_cast<ProtectionConfiguration&>(c)); break;
    case Category::kGeneral: LoadGeneralRecord(d, static_cast<GeneralConfiguration&>(c)); break;
    case Category::kCentralized: LoadCentralizedRecord(d, static_cast<CentralizedConfiguration&>(c)); break;
    case Category::kManagedMachine:
        LoadManagedMachineConfiguration(d, static_cast<ManagedMachineConfiguration&>(c));
        break;
    case Category::kStorageServer:
        LoadStorageServerConfiguration(d, static_cast<StorageServerConfiguration&>(c));
        break;
    default: break;
    }
}

}  // namespace

std::unique_ptr<ConfigurationBase> CreateCategoryObject(uint32_t category)
{
    switch (category) {
    case Category::kProtection: return std::make_unique<ProtectionConfiguration>();
    case Category::kGeneral: return std::make_unique<GeneralConfiguration>();
    case Category::kCentralized: return std::make_unique<CentralizedConfiguration>();
    case Category::kManagedMachine: return std::make_unique<ManagedMachineConfiguration>();
    case Category::kStorageServer: return std::make_unique<StorageServerConfiguration>();
    default: return nullptr;
    }
}

bool ConfigurationEqual(const ConfigurationBase* a, const ConfigurationBase* b)
{
    if (!a || !b)
        return !a && !b;
    if (a->GetCategory() != b->GetCategory())
        return false;
    switch (a->GetCategory()) {
    case Category::kProtection: return BodiesEqual<ProtectionConfiguration>(*a, *b);
    case Category::kGeneral: return BodiesEqual<GeneralConfiguration>(*a, *b);
    case Category::kCentralized: return BodiesEqual<CentralizedConfiguration>(*a, *b);
    case Category::kManagedMachine: return BodiesEqual<ManagedMachineConfiguration>(*a, *b);
    case Category::kStorageServer: return BodiesEqual<StorageServerConfiguration>(*a, *b);
    default: return false;
    }
}

void SaveConfigurationBase(Serialization::Serializer& s, const ConfigurationPtr& configuration)
{
    Serialization::SerializerFieldScope base(s, kBaseField);
    if (configuration) {
        s.Write(kPolyTypeField, configuration->GetCategory());
        Serialization::SerializerFieldScope impl(s, kImplField);
        SaveBody(s, *configuration);
        impl.Close();
    }
    base.Close();
}

void LoadConfigurationBase(Serialization::Deserializer& d, ConfigurationPtr& configuration)
{
    Serialization::DeserializerFieldScope base(d, kBaseField);
    ConfigurationPtr read;
    if (d.GetNextFieldInfo() == Serialization::FieldInfo(kPolyTypeField)) {
        uint32_t category = 0;
        d.Read(kPolyTypeField, category);
        std::unique_ptr<ConfigurationBase> object = CreateCategoryObject(category);
        if (object) {
            Serialization::DeserializerFieldScope impl(d, kImplField);
            LoadBody(d, *object);
            impl.Close();
            read.reset(object.release());
        }
    }
    base.Close();
    configuration.swap(read);
}

}  // namespace ConfigurationManagement
