#pragma once
// Agent records from registry values: every value of the agents key describes one agent of
// the machine, its name the agent's name and its data the agent's version.
//
// The records are MachineManagement::AgentInfo, the items of the machine description's
// "Agents" list (core/records/machine_manager.h).
#include "common/registry_section.h"
#include "core/records/machine_manager.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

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
