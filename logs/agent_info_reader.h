#pragma once
// Agent records from registry values: every value of the agents key describes one agent of
// the machine, its name the agent's name and its data the agent's version.
//
// MachineManagement::AgentInfo is the record of the machine description's "Agents" list;
// it is kept here, below the machine information that lists it.
#include "common/registry_section.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace MachineManagement {

struct AgentInfo {
    std::u16string Name;
    std::u16string Version;
    uint32_t Capabilities = 0;

    // "Name", "Version", "Capabilities".
    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const AgentInfo& a, const AgentInfo& b)
    {
        return a.Name == b.Name && a.Version == b.Version && a.Capabilities == b.Capabilities;
    }
};

}  // namespace MachineManagement

// Makes the agent record of one value of a registry section. Copies share the section.
class AgentInfoReader {
public:
    explicit AgentInfoReader(const Utils::RegistrySectionPtr& section) : m_section(section) {}

    // Name: the value name; Version: the value's data read as UTF-16 whatever its type
    // (empty when it is missing or empty); Capabilities: 1. Raises nothing.
    MachineManagement::AgentInfo operator()(const std::u16string& valueName) const;

private:
    Utils::RegistrySectionPtr m_section;
};

// One record per name, in the order of the names; the pass works on its own copy of the
// reader.
std::list<MachineManagement::AgentInfo> ReadAgentInfos(AgentInfoReader reader, const std::vector<std::u16string>& names);
// The records of every value of the section, in the registry's order of the values.
std::list<MachineManagement::AgentInfo> ReadAgentInfos(const Utils::RegistrySectionPtr& section);
