#pragma once
// Test servers of the outside components: scripted stand-ins for the archive manager (161
// "ArchiveManager"), the disk manager (149 "DiskManager"), the file-backup manager (163
// "FileBackupManager"), the migration manager (189 "MigrationManager") and the redirect
// manager (219 "RedirectManager"), served by the real host's dispatcher in a test module.
// Tests only.
//
// A scripted component answers every method of its component information's table (any other
// number is 0xAD000B) the same way:
// - it appends one line to STATE/outside-journal.jsonl (JournalLine): the component, the
//   method's number and name (from the request's field "request_<Component>_<Method>"), the
//   selected version and the argument tree of the call, password fields decoded;
// - it answers from the fixture STATE/outside-fixtures/<component>/<method>.xml, when there
//   is one (none: success and no out-argument):
//     <fixture delay_ms="N">                      wait N ms first (at most 10000)
//              drop_peer="PID"                    then break every connection whose
//                                                 peer is the process PID
//       <result code="0x00A10005" text="..."/>    the method's result (none: success)
//       <out>...</out>                            the out-arguments as the reply carries
//     </fixture>                                  them: every element a field, with its
//                                                 "version" attribute; leaves are text
// A fixture that does not parse answers 0xAD0001 with the fixture's path in its text.
// The named parameters of each served call go to STATE/outside-parameters.jsonl, one line
// per call: {"component": N, "method": N, "parameters": {name: value, ...}} in name order.
//
// The scripted archive manager also offers ArchiveManagement::ArchiveManager in its
// interface registry, as an archive manager running in the caller's process does. A call
// through it appends InProcessJournalLine (the method's number and name, "in_process"
// true) and answers the fixture's result; "GetArchivesUri" gives the location's URI with
// "/in-process" appended, "GetArchivesInfo" one record per URI holding that URI.
//
// The scripted disk manager likewise offers DiskManagement::DiskManagerComponent: its
// calls (2 "CreateTaskView", 3 "ApplySources", 16 "ApplyCommands") are journalled as
// in-process lines of 149 and answer the fixture's result; a view it creates describes one
// disk with the volume "C:".
#include "binding/component.h"
#include "binding/component_model_provider.h"
#include "binding/component_info.h"
#include "binding/routine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OutsideComponents {

extern const char kJournalFile[];    // "outside-journal.jsonl"
extern const char kFixtureFolder[];  // "outside-fixtures"
extern const char kParametersJournalFile[];  // "outside-parameters.jsonl"

// The argument tree of a parameters packet (text XML) as JSON: an array of fields, each
// {"name": ..., "version": N (only when not 0), "text": ...} for a leaf or
// {"name": ..., "fields": [...]} for a field holding others. Password fields ("Password",
// "archivePassword", "encryptionPassword", "sourceArchivePassword",
// "targetArchivePassword") hold their decoded text. Empty when the packet is no XML.
std::string ArgumentTreeJson(const std::vector<uint8_t>& parameters);
// The method name of the call ("FindArchive" of "request_ArchiveManager_FindArchive").
std::string MethodNameOf(const std::vector<uint8_t>& parameters, const std::string& componentName);
// One line of the journal, without its line end.
std::string JournalLine(uint32_t component, uint32_t method, const std::string& name, uint64_t version,
                        const std::string& arguments);
// The line of a call of the in-process archive manager, and of another in-process component.
std::string InProcessJournalLine(uint32_t method, const std::string& name);
std::string InProcessJournalLine(uint32_t component, uint32_t method, const std::string& name);

class InProcessArchiveManager;
class InProcessDiskManager;
class InProcessLocationManager;

// The location manager (154) as another add-on of the host registers it in the caller's
// process: no stub, so it is never served; only its in-process interface,
// LocationManagement::LocationManager. Its calls (1 "ResolveLocation", 2 "GetLocations",
// 3 "CreateLocation") are journalled as in-process lines of 154, so creations are counted
// in the journal; the fixtures of 154 give the result and, in <out>, the "Uri", "Kind"
// and "Address" of the location answered (none: an unknown location, kind 0).
class ScriptedLocationComponent : public ComponentManagement::Component {
public:
    ScriptedLocationComponent();
    ~ScriptedLocationComponent() override;
    uint32_t GetNumber() const override { return 154; }
    std::string GetName() const override { return "LocationManager"; }
    uint64_t GetInterfaceVersion() const override { return 3; }

private:
    std::unique_ptr<InProcessLocationManager> m_manager;
};

class ScriptedComponent : public ComponentManagement::Component {
public:
    ScriptedComponent(uint32_t number, std::string name, const Core::ComponentInfo& info);
    ~ScriptedComponent() override;
    uint32_t GetNumber() const override { return m_number; }
    std::string GetName() const override { return m_name; }
    uint64_t GetInterfaceVersion() const override { return m_info.GetHighestVersion(); }
    const Core::ComponentInfo& Info() const { return m_info; }

private:
    uint32_t m_number;
    std::string m_name;
    const Core::ComponentInfo& m_info;
    std::unique_ptr<InProcessArchiveManager> m_archiveManager;
    std::unique_ptr<InProcessDiskManager> m_diskManager;
};

class ScriptedStub : public Core::ComponentStub {
public:
    explicit ScriptedStub(ScriptedComponent& component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override { return m_component.Info(); }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    ScriptedComponent& m_component;
};

// The five scripted components, each with its stub.
struct ScriptedEntry {
    std::unique_ptr<ScriptedComponent> component;
    std::unique_ptr<ScriptedStub> stub;
};
std::vector<ScriptedEntry> MakeScriptedComponents();
// Appends those of the five whose number the list does not hold yet: beside the agent's own
// components the agent's redirect manager stays, and the scripted one is left out.
void AppendScriptedComponents(Core::ComponentList& list);

}  // namespace OutsideComponents
