/*
 * Turns the values of a registry section into agent records, one per value name, by running one
 * reader object over the list of names.
 */
#include "logs/agent_info_reader.h"

#include <algorithm>
#include <iterator>

MachineManagement::AgentInfo AgentInfoReader::operator()(const std::u16string& valueName) const
{
    MachineManagement::AgentInfo agent;
    agent.Name = valueName;
    // A reader made over a null section still gives a record, with the name set and the version
    // empty.
    agent.Version = m_section ? m_section->ReadString(valueName) : std::u16string();
    agent.Capabilities = 1;
    return agent;
}

std::list<MachineManagement::AgentInfo> ReadAgentInfos(AgentInfoReader reader, const std::vector<std::u16string>& names)
{
    std::list<MachineManagement::AgentInfo> agents;
    std::transform(names.begin(), names.end(), std::back_inserter(agents), reader);
    return agents;
}

std::list<MachineManagement::AgentInfo> ReadAgentInfos(const Utils::RegistrySectionPtr& section)
{
    if (!section)
        return {};
    return ReadAgentInfos(AgentInfoReader(section), section->ListValueNames());
}
