#include "tools/agent_call_table.h"

#include "binding/component_info.h"
#include "binding/service_calls_manager.h"
#include "binding/service_manager.h"
#include "configuration/configuration_manager.h"
#include "datasync/sync_slot.h"
#include "events/event_manager.h"
#include "files/file_manager.h"
#include "jobs/command_line_manager.h"
#include "jobs/job_manager.h"
#include "jobs/redirect_manager.h"
#include "logs/log_view_manager.h"
#include "machine/instance_manager_stub.h"
#include "machine/machine_manager_stub.h"
#include "machine/sysinfo_manager.h"
#include "policy/binding/policy_manager.h"
#include "security/security_manager.h"
#include "tasks/task_manager.h"

#include <strings.h>

#include <algorithm>

namespace AgentCall {

namespace {

constexpr Direction kIn = Direction::kIn;
constexpr Direction kOut = Direction::kOut;
constexpr Direction kInOut = Direction::kInOut;

template <uint32_t N>
constexpr uint64_t Highest()
{
    return Core::ComponentInfoTraits<N>::kHighestVersion;
}

// The names, numbers and argument names are those of each component's stub (its header
// lists them); the modes are the stubs' own.
std::vector<Component> MakeComponents()
{
    return {
        {129, InstanceManagement::kInstanceManagerName, Highest<129>(),
         {{1, "GetIDs", {{"ids", Kind::kRecord, kOut, 0}}},
          {2, "GetList", {{"ids", Kind::kGuidList, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {3, "Add", {{"item", Kind::kRecord, kIn, 0}}},
          {4, "Update", {{"item", Kind::kRecord, kIn, 0}}},
          {5, "Remove", {{"id", Kind::kGuid, kIn, 0}}}}},
        {132, EventManagement::kEventManagerName, Highest<132>(),
         {{1, "Dispatch", {{"event", Kind::kRecord, kIn, 1}}},
          {2, "CreateQueue", {{"type", Kind::kU32, kIn, 0}, {"result", Kind::kU32, kOut, 0}}},
          {3, "DestroyQueue", {{"id", Kind::kU32, kIn, 0}}},
          {4, "AbsorbQueue", {{"id", Kind::kU32, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {5, "CancelQueueAbsorbing", {{"id", Kind::kU32, kIn, 0}}}}},
        {143, JobManagement::kJobManagerName, Highest<143>(),
         {{1, "GetIDs", {{"filter", Kind::kRecord, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {2, "GetList", {{"ids", Kind::kGuidList, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {3, "Cancel", {{"jobID", Kind::kGuid, kIn, 0}, {"waitForCancel", Kind::kBool, kIn, 0}}},
          {4, "Resume", {{"jobID", Kind::kGuid, kIn, 0}, {"parameters", Kind::kRecord, kIn, 0}}}}},
        {144, TaskManagement::kTaskManagerName, Highest<144>(),
         {{1, "GetIDs",
           {{"stamp", Kind::kU32, kIn, 0}, {"activeTasks", Kind::kBool, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {2, "GetList",
           {{"ids", Kind::kGuidList, kIn, 0}, {"withScripts", Kind::kBool, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {3, "Deploy", {{"task", Kind::kRecord, kIn, 0}}},
          {4, "Remove", {{"id", Kind::kGuid, kIn, 0}}},
          {5, "Modify", {{"task", Kind::kRecord, kIn, 0}}},
          {6, "RunNow", {{"id", Kind::kGuid, kIn, 0}, {"allowDeferredRun", Kind::kBool, kIn, 0}}},
          {7, "RunNowInternal", {{"id", Kind::kGuid, kIn, 0}}},
          {8, "GetCapabilities", {{"caps", Kind::kRecord, kOut, 0}}},
          {9, "Stop", {{"id", Kind::kGuid, kIn, 0}, {"waitingOnly", Kind::kBool, kIn, 0}}},
          {10, "GetIDsByFilter", {{"filter", Kind::kRecord, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}}}},
        {145, MachineManagement::kMachineManagerName, Highest<145>(),
         {{1, "GetMachineID", {{"id", Kind::kGuid, kOut, 2}}},
          {2, "GetMachineInfo", {{"info", Kind::kRecord, kOut, 2}}},
          {3, "SetMachineData", {{"data", Kind::kRecord, kIn, 0}}},
          {4, "GetMachineData", {{"data", Kind::kRecord, kOut, 2}}},
          {5, "SetStandalone", {}}}},
        {146, FileManagement::kFileManagerName, Highest<146>(),
         {{1, "QueryRoots", {{"items", Kind::kRecord, kOut, 2}}},
          {2, "GetFiles",
           {{"path", Kind::kText, kIn, 0},
            {"cred", Kind::kCredentials, kIn, 0},
            {"filter", Kind::kRecord, kIn, 0},
            {"items", Kind::kRecord, kOut, 2}}},
          {3, "GetFileInfo",
           {{"path", Kind::kText, kIn, 0},
            {"cred", Kind::kCredentials, kIn, 0},
            {"options", Kind::kRecord, kIn, 0},
            {"item", Kind::kRecord, kOut, 2}}},
          {4, "Resolve",
           {{"paths", Kind::kRecord, kIn, 0},
            {"credentials", Kind::kCredentials, kIn, 0},
            {"subPaths", Kind::kRecord, kOut, 2}}},
          {5, "ReadFile",
           {{"path", Kind::kText, kIn, 0},
            {"credentials", Kind::kCredentials, kIn, 0},
            {"content", Kind::kBytes, kOut, 2},
            {"offset", Kind::kU64, kIn, 0},
            {"size", Kind::kU64, kIn, 0}}},
          {6, "WriteFile",
           {{"path", Kind::kText, kIn, 0},
            {"credentials", Kind::kCredentials, kIn, 0},
            {"content", Kind::kBytes, kIn, 0},
            {"mode", Kind::kU32, kIn, 0},
            {"offset", Kind::kU64, kIn, 0}}},
          {7, "CreateDirectory",
           {{"path", Kind::kText, kIn, 0},
            {"credentials", Kind::kCredentials, kIn, 0},
            {"dirName", Kind::kText, kIn, 0},
            {"createdItem", Kind::kRecord, kOut, 2}}},
          {8, "RemoveItem",
           {{"path", Kind::kText, kIn, 0},
            {"credentials", Kind::kCredentials, kIn, 0},
            {"deleteDirIfNotEmpty", Kind::kBool, kIn, 0}}},
          {9, "RenameItem",
           {{"path", Kind::kText, kIn, 0},
            {"credentials", Kind::kCredentials, kIn, 0},
            {"newName", Kind::kText, kIn, 0},
            {"renamedItem", Kind::kRecord, kOut, 2}}},
          {10, "NormalizeUri", {{"uri", Kind::kText, kIn, 0}, {"normalizedUri", Kind::kText, kOut, 2}}}}},
        {162, PolicyManagement::kPolicyManagerName, Highest<162>(),
         {{1, "GetIDs", {{"result", Kind::kRecord, kOut, 0}, {"filter", Kind::kRecord, kIn, 0}}},
          {2, "GetList",
           {{"ids", Kind::kGuidList, kIn, 0}, {"filter", Kind::kRecord, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {3, "Deploy", {{"policy", Kind::kRecord, kIn, 0}}},
          {4, "Remove", {{"policyId", Kind::kGuid, kIn, 0}}},
          {5, "Apply", {{"policyID", Kind::kGuid, kIn, 0}, {"instanceID", Kind::kGuid, kIn, 0}}},
          {6, "Revoke", {{"policyID", Kind::kGuid, kIn, 0}, {"instanceID", Kind::kGuid, kIn, 0}}},
          {7, "Update", {{"policy", Kind::kRecord, kIn, 0}}},
          {8, "GetInstanceList", {{"filter", Kind::kRecord, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}}}},
        {167, CommandLineManagement::kCommandLineManagerName, Highest<167>(),
         {{1, "ExecuteCmdLine", {{"commandLine", Kind::kText, kIn, 0}, {"directory", Kind::kText, kIn, 0}}},
          {2, "Execute",
           {{"command", Kind::kText, kIn, 0}, {"arguments", Kind::kText, kIn, 0}, {"directory", Kind::kText, kIn, 0}}}}},
        {178, DataSynchronization::kSyncSlotName, Highest<178>(),
         {{1, "Upload", {{"bindingInfo", Kind::kRecord, kIn, 0}, {"cards", Kind::kRecord, kIn, 0}}},
          {2, "BeginDownload", {{"bindingInfo", Kind::kRecord, kIn, 0}, {"cards", Kind::kRecord, kOut, 0}}},
          {3, "EndDownload", {{"bindingInfo", Kind::kRecord, kIn, 0}}},
          {4, "StartSync", {{"options", Kind::kRecord, kIn, 0}, {"result", Kind::kRecord, kOut, 0}}},
          {5, "StopSync", {{"bindingInfo", Kind::kRecord, kIn, 0}}}}},
        {179, LogViewManagement::kLogViewManagerName, Highest<179>(),
         {{1, "GetLogs",
           {{"selection", Kind::kRecord, kIn, 0}, {"totalRows", Kind::kU32, kOut, 2}, {"rows", Kind::kRecord, kOut, 0}}},
          {2, "ClearLogs", {}},
          {3, "GetStatistics", {{"filter", Kind::kRecord, kIn, 0}, {"statistics", Kind::kRecord, kOut, 0}}},
          {4, "GetTotalStatistics", {{"statistics", Kind::kRecord, kOut, 0}}}}},
        {182, ConfigurationManagement::kConfigurationManagerName, Highest<182>(),
         {{1, "GetConfiguration",
           {{"categories", Kind::kU32List, kIn, 0},
            {"getDefault", Kind::kBool, kIn, 0},
            {"configuration", Kind::kRecord, kOut, 0}}},
          {2, "SetConfiguration", {{"configuration", Kind::kRecord, kIn, 0}}}}},
        {192, "MediaBuilderManager", Highest<192>(), {{1, "GetProducts", {{"products", Kind::kRecord, kOut, 0}}}}},
        {198, Core::kServiceCallsManagerName, Highest<198>(),
         {{1, "GetConnectedUserInfo", {{"info", Kind::kRecord, kOut, 0}}}}},
        {205, SecurityManagement::kSecurityManagerName, Highest<205>(),
         {{1, "GetCertificate", {{"serviceID", Kind::kU32, kIn, 0}, {"certificate", Kind::kBytes, kOut, 0}}},
          {2, "AddTrustedService", {{"info", Kind::kRecord, kIn, 0}, {"certificate", Kind::kBytes, kIn, 0}}},
          {3, "RemoveTrustedService", {{"info", Kind::kRecord, kIn, 0}}},
          {4, "GetTrustedServices", {{"services", Kind::kRecord, kOut, 0}}},
          {5, "AcquireTicket",
           {{"serviceID", Kind::kU32, kIn, 0},
            {"publicKey", Kind::kBytes, kIn, 0},
            {"newTicket", Kind::kRecord, kOut, 0}}},
          {6, "GetServerCertificate", {{"certificate", Kind::kBytes, kOut, 0}}},
          {7, "AddTrustedCertificate",
           {{"address", Kind::kText, kIn, 0}, {"serviceID", Kind::kU32, kIn, 0}, {"certificate", Kind::kBytes, kIn, 0}}},
          {8, "RemoveTrustedCertificate", {{"address", Kind::kText, kIn, 0}, {"serviceID", Kind::kU32, kIn, 0}}},
          {9, "GetTrustedHash",
           {{"address", Kind::kText, kIn, 0}, {"serviceID", Kind::kU32, kIn, 0}, {"hash", Kind::kBytes, kOut, 0}}}}},
        {219, RedirectManagement::kRedirectManagerName, Highest<219>(),
         {{1, "RemoteLaunch", {{"target", Kind::kTarget, kIn, 0}, {"script", Kind::kScript, kIn, 0}}}}},
        {221, ServiceManagement::kServiceManagerName, Highest<221>(),
         {{1, "GetServiceSchema", {{"schema", Kind::kRecord, kOut, 0}}}}},
        {225, SysinfoManagement::kSysinfoManagerName, Highest<225>(),
         {{1, "CollectSysinfo", {{"fileType", Kind::kRecord, kInOut, 0}, {"blob", Kind::kBytes, kOut, 0}}}}},
    };
}

}  // namespace

const std::vector<Component>& Components()
{
    static const std::vector<Component> components = MakeComponents();
    return components;
}

const Component* FindComponent(uint32_t number)
{
    for (const Component& c : Components())
        if (c.number == number)
            return &c;
    return nullptr;
}

const Method* FindMethod(const Component& component, const std::string& nameOrNumber)
{
    for (const Method& m : component.methods)
        if (nameOrNumber == m.name)
            return &m;
    for (const Method& m : component.methods)
        if (strcasecmp(nameOrNumber.c_str(), m.name) == 0)
            return &m;
    if (nameOrNumber.empty() || nameOrNumber.size() > 9 ||
        !std::all_of(nameOrNumber.begin(), nameOrNumber.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
    const uint32_t number = static_cast<uint32_t>(std::stoul(nameOrNumber));
    for (const Method& m : component.methods)
        if (m.number == number)
            return &m;
    return nullptr;
}

const Argument* FindArgument(const Method& method, const std::string& name)
{
    for (const Argument& a : method.arguments)
        if (name == a.name)
            return &a;
    return nullptr;
}

std::string Describe(const Component& component)
{
    return std::to_string(component.number) + " " + component.name;
}

std::string Describe(const Component& component, const Method& method)
{
    return Describe(component) + " " + method.name;
}

}  // namespace AgentCall
