#pragma once
// Component 221, "ServiceManager": which components a service serves and at which
// interface versions. Its one method, GetServiceSchema, answers the service schema, one
// InterfaceInfo per component. The server dispatcher answers remote callers with its own
// in-process manager; the binding's access points ask a peer for its schema when they
// connect.
//
// InterfaceInfo is written as "ID", "Version", "MinVersion", "Features" (unsigned 32-bit,
// in that order) under the record version 2; as an argument the schema is the generic
// "vector" of "item"s. Read under version 0 or 1, a field that is missing keeps its value
// ("Features" is read only from version 2 on, so an old item reads with Features 0).
#include "binding/component_info.h"
#include "binding/routine.h"
#include "common/error.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <vector>

namespace ServiceManagement {

struct InterfaceInfo {
    static const uint64_t kRecordVersion = 2;

    uint32_t ID = 0;
    uint32_t Version = 0;
    uint32_t MinVersion = 0;
    uint32_t Features = 0;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);

    friend bool operator==(const InterfaceInfo& a, const InterfaceInfo& b)
    {
        return a.ID == b.ID && a.Version == b.Version && a.MinVersion == b.MinVersion && a.Features == b.Features;
    }
    friend bool operator!=(const InterfaceInfo& a, const InterfaceInfo& b) { return !(a == b); }
};

void SaveInterfaceInfo(Serialization::Serializer& s, const InterfaceInfo& info);
void LoadInterfaceInfo(Serialization::Deserializer& d, InterfaceInfo& info);

constexpr uint32_t kServiceManagerId = 221;
extern const char kServiceManagerName[];  // "ServiceManager"

class ServiceManager {
public:
    // Method 1: the schema ("schema", mode 0).
    virtual Common::Error GetServiceSchema(std::vector<InterfaceInfo>& schema) const = 0;
    virtual ~ServiceManager() = default;
};

// The server-side stub of a ServiceManager (not owned; it must outlive the stub's
// routines). Method 1 is GetServiceSchema; any other number throws 0xAD000B
// "ERROR_UNKNOWN_COMPONENT_METHOD".
class ServiceManagerComponentStub : public Core::ComponentStub {
public:
    explicit ServiceManagerComponentStub(const ServiceManager* component) : m_component(component) {}

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

protected:
    void SetComponent(const ServiceManager* component) { m_component = component; }

private:
    const ServiceManager* m_component;
};

}  // namespace ServiceManagement
