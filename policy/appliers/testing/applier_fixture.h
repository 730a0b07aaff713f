/*
 * Puts an applier under test between fakes on both of its outward paths. `SetUp` fixes the time
 * zone, installs one recording access point behind the applier factory, and lets `Offer` register
 * the fakes under their component numbers. `MakeApplier` then joins an applier to those
 * components, the policy and a frozen clock, so it has to run after `SetUp`. The fakes are plain
 * objects with public fields: a test sets the scripted answers before it acts and reads the logs
 * afterwards. The task manager, the location manager and the access point write their logs under a
 * lock, but the fields are read without it, so read them once the calling threads are done.
 */
#pragma once
// Test support for the appliers: the components an applier finds through its component
// manager, each scripted and recording what it is asked (task manager 144, location
// manager 154, archive manager 161, instance manager 129, machine manager 145, disk manager
// 149), an access point that keeps every request sent through it, and a minimal applier
// over them. Tests only.
#include "binding/access_point.h"
#include "binding/component.h"
#include "binding/request.h"
#include "clients/archive/archive_manager.h"
#include "clients/archive/testing/requests.h"
#include "clients/disk/disk_manager.h"
#include "clients/disk/disk_manager_component.h"
#include "clients/location/location_manager.h"
#include "core/records/instance.h"
#include "core/records/machine_manager.h"
#include "policy/appliers/applier.h"
#include "tasks/task_manager.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ApplierTesting {

// A component of a number that offers the interfaces registered on it.
class TestComponent : public ComponentManagement::Component {
public:
    explicit TestComponent(uint32_t number) : m_number(number) {}
    uint32_t GetNumber() const override { return m_number; }
    std::string GetName() const override { return "Test" + std::to_string(m_number); }
    uint64_t GetInterfaceVersion() const override { return 1; }

private:
    uint32_t m_number;
};

// Looks components up by number in its own map first and in `fallback` second, so a test can
// replace a few components and leave the rest to another manager. The map holds pointers, so a
// reference returned by `Add` stays good while other numbers are added; it ends with `Withdraw` of
// its number.
class TestComponents : public ComponentManagement::ComponentManager {
public:
    // The component of the number, made on first use.
    TestComponent& Add(uint32_t number)
    {
        auto& slot = m_components[number];
        if (!slot)
            slot.reset(new TestComponent(number));
        return *slot;
    }
    // Several interfaces can be offered under one number: the second call finds the component made
    // by the first and registers on it. The implementation is passed as a raw pointer, and
    // `FakeMachine` passes the addresses of its own members, so it has to live as long as lookups
    // can reach it.
    template <class Interface>
    void Offer(uint32_t number, Interface* implementation)
    {
        Add(number).Register<Interface>(implementation);
    }
    // Drops the component with all interfaces registered on it, and pointers obtained earlier from
    // `GetComponent` dangle from then on. Later lookups of the number go to `fallback`, or give
    // null without one. Offering the number again starts with an empty component.
    void Withdraw(uint32_t number) { m_components.erase(number); }
    ComponentManagement::Component* GetComponent(uint32_t number) override
    {
        auto it = m_components.find(number);
        if (it != m_components.end())
            return it->second.get();
        // A missing component is answered with null and not with an error, which is how a test
        // shows an applier a machine that lacks it.
        return fallback ? fallback->GetComponent(number) : nullptr;
    }
    // Asked for the numbers this manager has no component of.
    ComponentManagement::ComponentManager* fallback = nullptr;
    std::vector<uint32_t> GetComponentNumbers() override { return {}; }
    // The component handed over is destroyed when the call returns and does not become findable;
    // `Add` and `Offer` are the ways in.
    void RegisterComponent(std::unique_ptr<ComponentManagement::Component>) override {}
    void RequireComponent(uint32_t, uint32_t) override {}
    void ForEachComponent(ComponentManagement::ComponentWalker&) override {}

private:
    std::map<uint32_t, std::unique_ptr<TestComponent>> m_components;
};

// Keeps each task deployed; refuses the deployment number `refuseAt` (1 the first).
class RecordingTaskManager : public TaskManagement::TaskManager {
public:
    Common::Error GetIDs(uint32_t, bool, TaskManagement::TaskIdList&) const override { return Common::Error(); }
    Common::Error GetList(const TaskManagement::TaskIdList&, bool, TaskManagement::DeployedTaskList&) const override
    {
        return Common::Error();
    }
    Common::Error Deploy(const TaskManagement::Task& task) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Refused calls count as well, and the count goes up before the comparison, so the first
        // call is number 1. With `refuseAt` 2 and three calls, the first and third task are kept,
        // the second is refused, and `attempts` ends at 3 with two entries in `deployed`.
        ++attempts;
        if (attempts == refuseAt)
            return Common::Error(1, 0x900013, "deployment refused");
        deployed.push_back(task);
        return Common::Error();
    }
    Common::Error Remove(const Common::GUID&) override { return Common::Error(); }
    Common::Error Modify(const TaskManagement::Task&) override { return Common::Error(); }
    Common::Error RunNow(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error RunNowInternal(const Common::GUID&) override { return Common::Error(); }
    Common::Error GetCapabilities(TaskManagement::Capabilities&) const override { return Common::Error(); }
    Common::Error Stop(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error GetIDsByFilter(const TaskManagement::TaskFilter&, TaskManagement::TaskIdList&) const override
    {
        return Common::Error();
    }

    // At 0 nothing is refused, because `attempts` is at least 1 when the two are compared.
    int refuseAt = 0;
    int attempts = 0;
    std::vector<TaskManagement::Task> deployed;

private:
    std::mutex m_lock;
};

// Answers ResolveLocation from `resolved` (by URI; unknown: empty URI, kind 0), GetLocations
// with `known`, CreateLocation with "<uri>/created"; counts and logs every call. While
// `inside` is watched, it also records the most calls that were inside it at once.
class ScriptedLocationManager : public LocationManagement::LocationManager {
public:
    Common::Error ResolveLocation(const std::u16string& uri, const Common::Credentials& credentials, bool flag,
                                  LocationManagement::LocationInfo& location) override
    {
        // Comes before the lock on purpose: the lock lets one caller through at a time, so
        // counting behind it would never see more than one inside. `pause` also runs here without
        // the lock and can hold several callers together.
        Enter();
        std::lock_guard<std::mutex> hold(m_lock);
        calls.push_back("resolve");
        resolveCredentials.push_back(credentials);
        resolveFlags.push_back(flag);
        // For an unknown URI `location` stays as the caller passed it, and the call still returns
        // `resolveResult`. The two are independent: a known URI fills `location` even when
        // `resolveResult` is a failure.
        auto it = resolved.find(uri);
        if (it != resolved.end())
            location = it->second;
        Leave();
        return resolveResult;
    }
    Common::Error GetLocations(const LocationManagement::LocationUriList& uris, bool first, bool second,
                               LocationManagement::LocationList& locations) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        calls.push_back("list");
        // Holds the URIs of the latest call only, as does `listFlags`, whereas `calls` grows with
        // each one. The answer is `known` whatever URIs were asked for.
        listed = uris;
        listFlags = {first, second};
        locations = known;
        return Common::Error();
    }
    Common::Error CreateLocation(const LocationManagement::LocationDefinition& definition, const std::u16string& name,
                                 std::u16string& uri) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        calls.push_back("create");
        definitions.push_back(definition);
        names.push_back(name);
        // "vrl:/store" becomes "vrl:/store/created". The new URI is not entered in `resolved`, so
        // a test that expects it to resolve afterwards has to add it there.
        uri = definition.Uri + u"/created";
        return Common::Error();
    }

    // Counts a caller in and raises `mostInside` if this is a new peak. Of the methods here only
    // `ResolveLocation` calls it, so listing and creating do not show up in the peak.
    void Enter()
    {
        const int now = ++m_inside;
        int most = mostInside.load();
        // A plain store could lower the peak when two threads arrive together. If one thread has 2
        // and another 3, and 3 is stored first, the exchange of the first thread fails, reloads
        // `most` as 3, and the loop ends because 2 is not greater. A spurious failure of the weak
        // exchange just goes round again.
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        // Runs after the caller has been counted, so a pause that waits for a second caller can be
        // released by that caller's arrival. Left empty, it is skipped.
        if (pause)
            pause();
    }
    void Leave() { --m_inside; }

    std::map<std::u16string, LocationManagement::LocationInfo> resolved;
    Common::Error resolveResult;
    LocationManagement::LocationList known;
    std::vector<std::string> calls;
    std::vector<Common::Credentials> resolveCredentials;
    std::vector<bool> resolveFlags;
    LocationManagement::LocationUriList listed;
    std::vector<bool> listFlags;
    std::vector<LocationManagement::LocationDefinition> definitions;
    std::vector<std::u16string> names;
    std::function<void()> pause;
    std::atomic<int> mostInside{0};

private:
    std::mutex m_lock;
    std::atomic<int> m_inside{0};
};

// The archive listing of a location: `archives` are the archives of every location; the
// URIs asked for are logged. Every other method answers 0xAD0001 and sends nothing.
class FixtureArchiveManager : public ArchiveManagement::ArchiveManager_Proxy {
public:
    // The proxy base gets a null access point, as the listing methods below answer from `archives`
    // without sending anything.
    FixtureArchiveManager() : ArchiveManager_Proxy(boost::shared_ptr<Binding::AccessPoint>()) {}
    Common::Error GetArchivesUri(const std::u16string& locationUri, const Common::Credentials&,
                                 const ArchiveManagement::ArchiveFilter&, ArchiveManagement::UriList& uris) override
    {
        listedLocations.push_back(locationUri);
        // Appends to what the caller passed and does not clear it first. The location is logged
        // but not used to select, so two locations list the same archives.
        for (const auto& archive : archives)
            uris.push_back(archive.ArchiveUri);
        return Common::Error();
    }
    Common::Error GetArchivesInfo(const ArchiveManagement::UriList& uris, const Common::Credentials&,
                                  std::vector<ArchiveManagement::ArchiveInfo>& info) override
    {
        // The answer follows the order of the URIs asked for, not that of `archives`. A URI asked
        // for twice is answered twice, and an unknown one is left out without an error, so `info`
        // can be shorter than `uris`.
        for (const auto& uri : uris)
            for (const auto& archive : archives)
                if (archive.ArchiveUri == uri)
                    info.push_back(archive);
        return Common::Error();
    }

    std::vector<ArchiveManagement::ArchiveInfo> archives;
    std::vector<std::u16string> listedLocations;
};

class FixedMachineManager : public MachineManagement::MachineManager {
public:
    Common::Error GetMachineID(Common::GUID&) const override { return Common::Error(); }
    Common::Error GetMachineInfo(MachineManagement::MachineInfo& info) const override
    {
        // The name is written even when `result` is a failure, so a caller that ignores the error
        // would still see "PC1".
        info.Name = name;
        return result;
    }
    Common::Error SetMachineData(const MachineManagement::MachineData&) override { return Common::Error(); }
    Common::Error GetMachineData(MachineManagement::MachineData&) const override { return Common::Error(); }
    Common::Error SetStandalone() override { return Common::Error(); }

    std::u16string name = u"PC1";
    Common::Error result;
};

class FixedInstanceManager : public InstanceManagement::InstanceManager {
public:
    Common::Error GetList(const InstanceManagement::InstanceIdList& ids,
                          InstanceManagement::InstanceList& result) const override
    {
        // Unknown IDs are skipped and the call still succeeds, so a caller learns of a missing
        // instance only from a shorter list. IDs are compared by their text form.
        for (const auto& id : ids)
            for (const auto& instance : instances)
                if (Common::GuidToString(instance.ID) == Common::GuidToString(id))
                    result.push_back(instance);
        return Common::Error();
    }
    Common::Error RefreshInstance(const Common::GUID&) override { return Common::Error(); }

    InstanceManagement::InstanceList instances;
};

// Gives out `view` (or fails with `result`), counting the views asked for.
class FixedDiskManager : public DiskManagement::DiskManagerComponent {
public:
    Common::Error CreateTaskView(boost::shared_ptr<DiskManagement::View>& out,
                                 const DiskManagement::DiskViewRequest& request) override
    {
        // Counted and logged before the failure check, so a refused request is in `views` and
        // `requests` too. On failure `out` stays untouched.
        ++views;
        requests.push_back(request);
        if (result.IsFailure())
            return result;
        out = view;
        return Common::Error();
    }
    Common::Error ApplySources(const boost::shared_ptr<DiskManagement::View>&,
                               const PolicyManagement::DiskSourceSelection&,
                               const PolicyManagement::DiskBackupParameters&) override
    {
        return Common::Error();
    }
    Common::Error ApplyCommands(const boost::shared_ptr<DiskManagement::View>&,
                                const PolicyManagement::DiskBackupCommands&) override
    {
        return Common::Error();
    }

    // Null until a test sets it, and `CreateTaskView` then succeeds while giving out a null view.
    boost::shared_ptr<DiskManagement::View> view;
    Common::Error result;
    int views = 0;
    std::vector<DiskManagement::DiskViewRequest> requests;
};

// Keeps the call packet and the properties of each request sent through it; a
// "CreateArchive" is answered with `createdUri`.
class RecordingAccessPoint : public Binding::AccessPoint {
public:
    struct Sent {
        std::string packet;  // the call's argument tree, passwords decoded
        Core::ParametersMap properties;
        std::string method;
    };

    // Answers on the spot through `result` and leaves the job pointer untouched. The request is
    // owned by this call and gone when it returns, which is why what tests need is stored in
    // `Sent`.
    void CreateJob(Common::Error& result, std::unique_ptr<Binding::Request> request,
                   std::unique_ptr<JobManagement::Job>&) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Sent sent;
        // For a request of another type the cast gives null; its packet is still kept, but
        // `properties` and `method` stay empty, and it gets the plain success answer below.
        auto* base = dynamic_cast<Binding::Detail::RequestBase*>(request.get());
        if (base) {
            sent.properties = base->Properties();
            sent.method = base->Descriptor().MethodName;
        }
        sent.packet = ArchiveTesting::CanonicalPacket(ArchiveTesting::Parameters(*request));
        // Recorded before `answer` is looked at, so a request that is made to fail can still be
        // inspected. `this->` is needed because the local `sent` hides the list.
        this->sent.push_back(sent);
        if (answer.IsFailure()) {
            result = answer;
            return;
        }
        // The caller reads the new archive's URI out of this answer, so a bare success would not
        // do. `createdUri` is pasted between the tags as it stands and has to be valid as element
        // text.
        if (sent.method == "CreateArchive")
            result = ArchiveTesting::Answer(*request, "ArchiveManager", "CreateArchive", Common::Error(),
                                            "<archiveUri>" + createdUri + "</archiveUri>");
        else
            result = Common::Error();
    }
    const Core::User& GetConnectedUser() override { return m_user; }
    uint32_t GetId() override { return 1; }
    uint32_t GetServiceKind() override { return 35; }
    void GetAddress(Binding::ConnectorAddress&) override {}
    void GetInterfaces(Common::Error&, Binding::InterfaceList&) override {}
    void GetInterfaceVersions(Common::Error&, uint32_t, uint32_t&, uint32_t&) override {}

    std::vector<Sent> sent;
    Common::Error answer;
    std::string createdUri = "vrl:/new-archive";

private:
    std::mutex m_lock;
    Core::User m_user;
};

// An applier whose simple task is one task of kind `simpleKind` (none when `simpleTasks`
// is 0), `simpleTasks` times; its sources lie on every volume whose letter is in `letters`.
class MinimalApplier : public PolicyManagement::Applier {
public:
    void AddSourceVolumeToMap(const DiskManagement::Volume& volume, uint64_t threshold,
                              ScheduleManagement::SpaceChangeAlarm& alarm) override
    {
        std::u16string letter = volume.Letter;
        // A volume enters the alarm map only when its letter is wanted; a letter listed twice
        // writes the same entry again.
        for (const auto& wanted : letters)
            if (wanted == letter)
                alarm.volMap[letter] = threshold;
        // Logged whether or not the letter matched, so a test can tell a volume that was never
        // offered from one that was turned down.
        offered.push_back(letter);
    }
    Common::Error AddSimpleTask() override
    {
        for (int i = 0; i < simpleTasks; ++i) {
            TaskManagement::Task task;
            Common::Guid::CreateRandom(task.ID);
            // The number is made by adding to the character '1': i = 0 gives "Simple 1" and i = 8
            // gives "Simple 9", the last single digit.
            task.Name = u"Simple " + std::u16string(1, char16_t(u'1' + i));
            Common::Error result = AddTask(task, simpleKind);
            // Stops at the first failure. Tasks added before it stay in `added`, while the failed
            // one is not listed, because its ID is pushed only after `AddTask` succeeded.
            if (result.IsFailure())
                return result;
            added.push_back(task.ID);
        }
        return Common::Error();
    }

    // The scheme builders' tasks are not what these tests look at.
    void AddDailyBackupTask(std::list<Common::GUID>&) override { throw NotBuilt(); }
    void AddWeeklyBackupTask(std::list<Common::GUID>&) override { throw NotBuilt(); }
    void AddMonthlyBackupTask(std::list<Common::GUID>&) override { throw NotBuilt(); }
    void AddHanoiLastLevelTask(PolicyManagement::ScheduleEntryList&) override { throw NotBuilt(); }
    void AddHanoiMiddleLevelTasks(PolicyManagement::ScheduleEntryList&) override { throw NotBuilt(); }
    void AddHanoiFirstLevelTask(PolicyManagement::ScheduleEntryList&) override { throw NotBuilt(); }
    void AddEntryBackupTask(const PolicyManagement::ScheduleEntry&) override { throw NotBuilt(); }
    void AddBuiltBackupTask(BuiltType, const Core::Optional<uint32_t>&, const std::u16string&, const std::u16string&,
                            const ScheduleManagement::Schedule&, const Common::GUID&, uint32_t) override
    {
        throw NotBuilt();
    }
    static Common::Error NotBuilt() { return Common::Error(0x00A2000B000000FFull, 0xA2000B, "no such task in this test"); }

    // This setter and the next two write state inherited from the applier base. `MakeApplier`
    // calls none of them, so a test that enters the applier midway sets the address, URI or name
    // itself.
    void SetLocationAddress(const std::u16string& address) { m_locationAddress = address; }
    void SetArchiveUri(const std::u16string& uri) { m_archiveUri = uri; }
    void SetArchiveName(const std::u16string& name) { m_archiveName = name; }
    void SetPolicy(const PolicyManagement::Policy& policy, const Common::GUID& instance)
    {
        m_policy = policy;
        m_instanceId = instance;
    }
    // Replaces the deployer held by the applier base with a batch one over `tasks`. `MakeApplier`
    // does not do this, so a test that wants a batch has to ask for it.
    void StartBatch(TaskManagement::TaskManager* tasks) { m_deployer = PolicyManagement::CreateBatchTaskDeployer(tasks); }

    int simpleTasks = 0;
    uint32_t simpleKind = PolicyManagement::BackupKind::kFull;
    std::vector<std::u16string> letters;
    std::vector<std::u16string> offered;
    std::vector<Common::GUID> added;
};

// The components of a machine, each offered by its number, with one instance and a policy
// of it whose archive lives in the location "vrl:/store" (kind 7: kept, listed).
struct FakeMachine {
    // Meant to run once per machine: a second call would draw new IDs and append a second
    // instance, leaving the first one in the list under an ID that `instanceId` no longer holds.
    void Offer()
    {
        components.Offer<TaskManagement::TaskManager>(TaskManagement::kTaskManagerId, &tasks);
        components.Offer<LocationManagement::LocationManager>(LocationManagement::kLocationManagerId, &locations);
        components.Offer<ArchiveManagement::ArchiveManager>(ArchiveManagement::kArchiveManagerId, &archives);
        components.Offer<InstanceManagement::InstanceManager>(InstanceManagement::kInstanceManagerId, &instances);
        components.Offer<MachineManagement::MachineManager>(MachineManagement::kMachineManagerId, &machine);
        components.Offer<DiskManagement::DiskManagerComponent>(DiskManagement::kDiskManagerId, &disks);
        locations.resolved[u"vrl:/store"] = LocationManagement::LocationInfo{u"", 7, u"bsp://storage/store"};
        Common::Guid::CreateRandom(instanceId);
        Common::Guid::CreateRandom(policy.ID);
        policy.Name = u"Daily";
        policy.Destination.LocationUri = u"vrl:/store";
        // The placeholders are kept unexpanded in the policy. With the policy name above and the
        // default machine name they spell "Daily on PC1".
        policy.Destination.ArchiveName = u"%PolicyName% on %MachineName%";
        InstanceManagement::Instance instance;
        instance.ID = instanceId;
        instance.Type = 1;
        // Carries the same ID that `MakeApplier` hands to the applier, so looking up the applier's
        // instance in the instance manager finds this entry.
        instances.instances.push_back(instance);
    }

    TestComponents components;
    RecordingTaskManager tasks;
    ScriptedLocationManager locations;
    FixtureArchiveManager archives;
    FixedInstanceManager instances;
    FixedMachineManager machine;
    FixedDiskManager disks;
    PolicyManagement::Policy policy;
    Common::GUID instanceId;
};

// The setting every applier test needs: a process-wide zone, an access point that records,
// and the fake machine.
class ApplierFixture : public ::testing::Test, public FakeMachine {
protected:
    void SetUp() override
    {
        // Has to come before any local time is worked out; `tzset` makes the C library take up the
        // changed variable. A fixed zone with summer time keeps expected times the same on
        // whatever machine runs the tests.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        point = boost::make_shared<RecordingAccessPoint>();
        // The lambda holds its own reference, so the access point lives as long as the factory is
        // installed. It returns the same object each time, so requests of several appliers in one
        // test gather in one `sent` list.
        boost::shared_ptr<Binding::AccessPoint> shared = point;
        previousFactory = PolicyManagement::SetApplierAccessPointFactory([shared] { return shared; });
        Offer();
    }
    // The factory is global to the process. Left in place, it would hand this test's access point,
    // with its log, to the tests that follow.
    void TearDown() override { PolicyManagement::SetApplierAccessPointFactory(previousFactory); }

    // A new applier over the components with the policy, its clock at the local time given.
    std::unique_ptr<MinimalApplier> MakeApplier(int year, int month, int day, int hour, int minute)
    {
        std::unique_ptr<MinimalApplier> applier(new MinimalApplier);
        applier->SetComponents(&components);
        // The policy is assigned to the applier here, so a test changes `policy` before it calls
        // `MakeApplier`. The components are passed by address instead: the applier must not
        // outlive the fixture, but changes to the fakes reach it at any time.
        applier->SetPolicy(policy, instanceId);
        const int64_t now = LocalSeconds(year, month, day, hour, minute);
        // The clock stands still: each reading gives the same second, so times computed from it
        // can be compared exactly.
        applier->SetClock([now] { return now; });
        return applier;
    }
    // Differs from `UtcSeconds` by the zone set in `SetUp`: noon in January is 11:00 UTC and noon
    // in July is 10:00 UTC. Comparing the two shows whether a time was built in the right zone.
    static int64_t LocalSeconds(int year, int month, int day, int hour, int minute)
    {
        return Common::Time::FromFields(Common::Time::kLocal, year, month, day, hour, minute, 0, 0).ToSeconds();
    }
    static int64_t UtcSeconds(int year, int month, int day, int hour, int minute)
    {
        return Common::Time::FromFields(Common::Time::kUtc, year, month, day, hour, minute, 0, 0).ToSeconds();
    }

    boost::shared_ptr<RecordingAccessPoint> point;
    PolicyManagement::ApplierAccessPointFactory previousFactory;
};

}  // namespace ApplierTesting
