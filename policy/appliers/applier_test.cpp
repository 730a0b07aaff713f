#include "policy/appliers/applier.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/testing/applier_fixture.h"

#include "clients/archive/testing/xml_tree.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace PolicyManagement {
namespace {

using ApplierTesting::ApplierFixture;
using ApplierTesting::MinimalApplier;
using LocationManagement::LocationInfo;

// A source description of a kind chosen by the test.
class KindSource : public BackupSourceData {
public:
    explicit KindSource(uint32_t kind) : m_kind(kind) {}
    void Serialize(Serialization::Serializer&) const override {}
    void Deserialize(Serialization::Deserializer&) override {}
    uint32_t GetClassID() const override { return 99; }
    // The kind given by the test is the one thing this source varies;
    // CreatedArchiveCarriesItsTypeSettingsAndInstance uses it to see which archive type results.
    uint32_t GetPolicyKind() const override { return m_kind; }

private:
    uint32_t m_kind;
};

// The leading blank and the closing newline make the match exact at both ends: looking for "type"
// with "1" finds neither "subtype = 1" nor "type = 10".
bool HasField(const std::string& canonical, const std::string& name, const std::string& value)
{
    return canonical.find(" " + name + " = " + value + "\n") != std::string::npos;
}

// Archives and requests carry the instance ID as wide text, so expected IDs have to be brought
// into the same form before comparing.
std::u16string GuidText(const Common::GUID& id) { return Common::Utf8ToWide(Common::GuidToString(id)); }

class ApplierFlowTest : public ApplierFixture {
protected:
    // Applies the fixture's policy as it stands at the moment of the call, including whatever the
    // test has changed by then.
    Common::Error Apply(MinimalApplier& applier) { return applier.Apply(policy, instanceId); }
};

TEST_F(ApplierFlowTest, RequirementsOfTheFlowFailBeforeAnyTaskIsDeployed)
{
    // Each row breaks one requirement, apart from the last two. Those show what happens once the
    // requirements hold: with six backup days the flow gets as far as building the scheme, and
    // with scheme 9 it succeeds.
    struct Row {
        const char* what;
        uint32_t missing;  // the component left out, 0 for none
        std::u16string location;
        uint32_t scheme;
        bool params;
        uint8_t backupDays;
        uint32_t code;  // 0: success
    } rows[] = {
        {"no task manager", 144, u"vrl:/store", 0, false, 0, ApplierErrorCode::kNoTaskManager},
        {"no archive manager", 161, u"vrl:/store", 0, false, 0, ApplierErrorCode::kNoArchiveManager},
        {"empty destination", 0, u"", 0, false, 0, ApplierErrorCode::kInvalidDestination},
        {"gfs without parameters", 0, u"vrl:/store", 3, false, 0, ApplierErrorCode::kEmptyScheme},
        {"hanoi without parameters", 0, u"vrl:/store", 4, false, 0, ApplierErrorCode::kEmptyScheme},
        {"gfs on all seven days", 0, u"vrl:/store", 3, true, 0x7F, ApplierErrorCode::kNoGfsStartDay},
        // The requirements hold, so the scheme's builders run: this applier has none.
        {"gfs on six days", 0, u"vrl:/store", 3, true, 0x7E, ApplierErrorCode::kInvalidRequest},
        {"unknown scheme", 0, u"vrl:/store", 9, false, 0, 0},
    };
    for (const Row& row : rows) {
        // A new applier for each row keeps a failure in one row from influencing the next.
        MinimalApplier applier;
        // Only the components the row keeps are offered.
        ApplierTesting::TestComponents offered;
        // A component left out here cannot be found by the applier, which is how the first two
        // rows provoke their errors. The other components are offered in full, so the code
        // returned points to the missing one.
        if (row.missing != 144)
            offered.Offer<TaskManagement::TaskManager>(144, &tasks);
        offered.Offer<LocationManagement::LocationManager>(154, &locations);
        if (row.missing != 161)
            offered.Offer<ArchiveManagement::ArchiveManager>(161, &archives);
        offered.Offer<InstanceManagement::InstanceManager>(129, &instances);
        offered.Offer<MachineManagement::MachineManager>(145, &machine);
        applier.SetComponents(&offered);
        // One simple task is prepared in each row, yet the scheme 9 row deploys the validation
        // alone, so this setting adds nothing under an unknown scheme.
        applier.simpleTasks = 1;
        // Working on a copy keeps the fixture's policy unchanged, so no row inherits the location
        // or scheme of the row before.
        Policy p = policy;
        p.Destination.LocationUri = row.location;
        p.BackupScheme.Scheme = row.scheme;
        // Without this the scheme parameters are not filled in by the row, which is the state the
        // two kEmptyScheme rows need. Bits of BackupDays stand for days: 0x7F sets seven bits and
        // leaves no day free, while 0x7E clears the lowest one, and that one free day is enough to
        // pass the check.
        if (row.params) {
            p.BackupScheme.Params = boost::make_shared<BackupSchemeParams>();
            p.BackupScheme.Params->BackupDays = row.backupDays;
        }
        // A scheduled validation with an alarm gives the successful row something to deploy. In
        // the failing rows it makes the empty list meaningful, because there was a task that could
        // have been deployed.
        p.ArchiveValidation.OnSchedule = true;
        p.ArchiveValidation.ValidationSchedule.Alarms.push_back(boost::make_shared<ScheduleManagement::StartupAlarm>());
        // The task manager is shared by the rows, and the last one expects exactly one entry.
        tasks.deployed.clear();
        const Common::Error result = applier.Apply(p, instanceId);
        EXPECT_EQ(result.Code(), row.code) << row.what;
        if (row.code != 0) {
            EXPECT_TRUE(tasks.deployed.empty()) << row.what;
            // A failed apply must not leave a deployer behind in the applier.
            EXPECT_EQ(applier.GetDeployer(), nullptr) << row.what;
        } else {
            // No scheme builder runs for 9: only the validation.
            ASSERT_EQ(tasks.deployed.size(), 1u) << row.what;
            EXPECT_EQ(tasks.deployed.front().Category, "Archive validation") << row.what;
        }
    }
}

TEST_F(ApplierFlowTest, RefusedDeploymentKeepsTheTasksBeforeIt)
{
    // Of four tasks the third is refused. The first two stay deployed, since nothing is rolled
    // back, and the fourth does not get through either, so the list ends at two.
    tasks.refuseAt = 3;
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    applier->simpleTasks = 4;
    const Common::Error result = Apply(*applier);
    EXPECT_EQ(result.Code(), 0x900013u);
    ASSERT_EQ(tasks.deployed.size(), 2u);
    // Comparing with the IDs in the order of adding also proves that deployment follows that
    // order.
    EXPECT_EQ(Common::GuidToString(tasks.deployed[0].ID), Common::GuidToString(applier->added[0]));
    EXPECT_EQ(Common::GuidToString(tasks.deployed[1].ID), Common::GuidToString(applier->added[1]));
    EXPECT_EQ(applier->GetDeployer(), nullptr);
}

TEST_F(ApplierFlowTest, ArchiveLocationByKindOfDestination)
{
    // The column calls holds the expected calls to the location manager in their order, and
    // listedAt the location at which archives are then looked up. An empty listedAt means that the
    // archives are not listed at all, as for kind 5, where a new archive is created straight away.
    struct Case {
        const char* what;
        std::u16string destination;
        LocationInfo resolved;
        std::vector<std::string> calls;
        std::vector<std::u16string> listedAt;
        std::u16string address;
    } cases[] = {
        {"known vrl location", u"vrl:/a/b", {}, {"list"}, {u"vrl:/a/b"}, u"addr-known"},
        {"kind 7 keeps the uri", u"vrl:/store", {u"", 7, u"addr7"}, {"resolve"}, {u"vrl:/store"}, u"addr7"},
        {"kind 5 keeps it unlisted", u"vrl:/store", {u"", 5, u"addr5"}, {"resolve"}, {}, u"addr5"},
        {"kind 3 creates it", u"vrl:/store", {u"", 3, u"addr3"}, {"resolve", "create"}, {u"vrl:/store/created"},
         u"addr3"},
        {"a resolved uri is taken", u"ftp://h/x", {u"vrl:/resolved", 2, u"addr2"}, {"resolve"}, {u"vrl:/resolved"},
         u"addr2"},
    };
    for (const Case& c : cases) {
        ApplierTesting::ScriptedLocationManager scripted;
        // The first case leaves this answer empty without harm, because its location is found by
        // listing and nothing is resolved.
        scripted.resolved[c.destination] = c.resolved;
        scripted.known = {LocationInfo{u"vrl:/a/b", 2, u"addr-known"}};
        components.Offer<LocationManagement::LocationManager>(154, &scripted);
        // The archive manager outlives the passes, so locations from an earlier case would
        // otherwise be counted in this one.
        archives.listedLocations.clear();
        policy.Destination.LocationUri = c.destination;
        policy.Destination.UsePolicyCredentials = false;
        policy.Destination.Account = Common::Credentials{u"u", u"p"};
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        applier->PrepareArchive();
        // GetDestinationCredentials resolves nothing with the destination's own account.
        EXPECT_EQ(scripted.calls, c.calls) << c.what;
        EXPECT_EQ(archives.listedLocations, c.listedAt) << c.what;
        EXPECT_EQ(applier->GetLocationAddress(), c.address) << c.what;
        if (c.calls.front() == "list") {
            EXPECT_EQ(scripted.listed, (LocationManagement::LocationUriList{c.destination}));
            // Both values belong to a single list call, as the calls compared above contain just
            // one.
            EXPECT_EQ(scripted.listFlags, (std::vector<bool>{true, true}));
        } else {
            EXPECT_EQ(scripted.resolveFlags, (std::vector<bool>{false}));
            EXPECT_EQ(scripted.resolveCredentials.front().UserName, u"u");
        }
        // For kind 3 the new location takes the destination as both URI and path, with an empty
        // name and the destination's own account. The archives are then looked up at the created
        // URI, "vrl:/store/created", while the address remains "addr3" from the resolving.
        if (c.calls.back() == "create") {
            ASSERT_EQ(scripted.definitions.size(), 1u);
            EXPECT_EQ(scripted.definitions[0].Uri, c.destination);
            EXPECT_EQ(scripted.definitions[0].Path, c.destination);
            EXPECT_EQ(scripted.definitions[0].Credentials.Password, u"p");
            EXPECT_EQ(scripted.names, (std::vector<std::u16string>{u""}));
        }
        // No archive was listed, so each case creates one.
        EXPECT_EQ(applier->GetArchiveUri(), u"vrl:/new-archive") << c.what;
    }
    // The scripted manager lives inside the loop body. Offering the fixture's own manager again
    // keeps the components from pointing at a destroyed object.
    components.Offer<LocationManagement::LocationManager>(154, &locations);
}

TEST_F(ApplierFlowTest, ArchiveIsReusedOnlyForItsNameAndInstance)
{
    // Builds an archive entry with the three values that matter here: the URI to be taken over,
    // and the name and instance it is chosen by.
    auto archive = [&](const char16_t* uri, const char16_t* name, const Common::GUID& instance) {
        ArchiveManagement::ArchiveInfo info;
        info.ArchiveUri = uri;
        info.Settings.Name = name;
        info.InstanceID = GuidText(instance);
        return info;
    };
    Common::GUID other;
    Common::Guid::CreateRandom(other);
    // The right archive comes last, behind one that shares just its name and one that shares just
    // its instance. A search that compared a single field would stop too early and return one of
    // those.
    archives.archives = {archive(u"vrl:/store/other-instance", u"Daily on PC1", other),
                         archive(u"vrl:/store/other-name", u"Weekly on PC1", instanceId),
                         archive(u"vrl:/store/mine", u"Daily on PC1", instanceId)};
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    applier->PrepareArchive();
    EXPECT_EQ(applier->GetArchiveName(), u"Daily on PC1");
    EXPECT_EQ(applier->GetArchiveUri(), u"vrl:/store/mine");
    // Reusing an archive must not send a request to create one.
    EXPECT_TRUE(point->sent.empty());

    // Removes the full match. The two half matches remain, and neither may be accepted, so exactly
    // one creation request has to follow.
    archives.archives.pop_back();
    auto second = MakeApplier(2024, 3, 31, 10, 0);
    second->PrepareArchive();
    EXPECT_EQ(second->GetArchiveUri(), u"vrl:/new-archive");
    ASSERT_EQ(point->sent.size(), 1u);
    EXPECT_EQ(point->sent[0].method, "CreateArchive");
}

TEST_F(ApplierFlowTest, CreatedArchiveCarriesItsTypeSettingsAndInstance)
{
    policy.Destination.ArchiveComments = u"nightly";
    policy.BackupOptions.ArchiveProtection.UsePassword = true;
    policy.BackupOptions.ArchiveProtection.Algorithm = 3;
    // A reference into the policy, so the limits set through it reach the appliers made below.
    RetentionRules& rules = policy.BackupScheme.RetentionRules;
    rules.DeleteOlderBackupsTimePeriod = TaskManagement::Period{TaskManagement::PeriodUnit::kDays, 30};
    rules.DeleteYoungerBackupsTimePeriod = TaskManagement::Period{TaskManagement::PeriodUnit::kHours, 6};
    rules.BackupUpperLimitSize = 1000000;
    rules.ConsolidateBackup = true;
    // Source kinds 0 and 1 have to give archive type 2, kinds 2 and 3 type 1.
    struct Case {
        uint32_t kind;
        std::string type;
    } cases[] = {{0, "2"}, {1, "2"}, {2, "1"}, {3, "1"}};
    for (const Case& c : cases) {
        policy.SourceContent.SourceData = boost::make_shared<KindSource>(c.kind);
        // Requests pile up in the access point, and the checks below read the first entry as the
        // one of this pass.
        point->sent.clear();
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        applier->PrepareArchive();
        ASSERT_EQ(point->sent.size(), 1u);
        const auto& sent = point->sent[0];
        EXPECT_EQ(sent.method, "CreateArchive");
        EXPECT_TRUE(HasField(sent.packet, "type", c.type)) << sent.packet;
        EXPECT_TRUE(HasField(sent.packet, "locationUri", "vrl:/store")) << sent.packet;
        EXPECT_TRUE(HasField(sent.packet, "Name", "Daily on PC1")) << sent.packet;
        EXPECT_TRUE(HasField(sent.packet, "Description", "nightly")) << sent.packet;
        // Either spelling of a true value is accepted, so the test does not depend on how the
        // packet prints booleans.
        EXPECT_TRUE(HasField(sent.packet, "ProtectedByPassword", "1") ||
                    HasField(sent.packet, "ProtectedByPassword", "true"))
            << sent.packet;
        // The rules appear under other names in the packet: BackupUpperLimitSize becomes
        // ArchiveSize, and ConsolidateBackup becomes AffectOtherBackup.
        EXPECT_TRUE(HasField(sent.packet, "ArchiveSize", "1000000")) << sent.packet;
        EXPECT_TRUE(HasField(sent.packet, "AffectOtherBackup", "1")) << sent.packet;
        EXPECT_TRUE(HasField(sent.packet, "SlicesCount", "0")) << sent.packet;
        // The version is printed as an attribute of the element and not as a "name = value" line,
        // so HasField could not find it.
        EXPECT_NE(sent.packet.find("CleanupRules @version=3"), std::string::npos) << sent.packet;
        // The instance ID travels in the request's properties, beside the packet. It has the same
        // text form by which an existing archive is matched to its instance.
        auto parameter = sent.properties.find(kInstanceIdParameter);
        ASSERT_NE(parameter, sent.properties.end());
        EXPECT_EQ(parameter->second, GuidText(instanceId));
        EXPECT_EQ(applier->GetArchiveUri(), u"vrl:/new-archive");
    }
}

TEST_F(ApplierFlowTest, FailedCreationIsTheApplysResult)
{
    point->answer = Common::Error(1, 0xA10005, "storage full");
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    // With a task waiting to be deployed, the empty list below shows that the archive is prepared
    // first and that its failure ends the flow.
    applier->simpleTasks = 1;
    EXPECT_EQ(Apply(*applier).Code(), 0xA10005u);
    EXPECT_TRUE(tasks.deployed.empty());
}

TEST_F(ApplierFlowTest, TwoAppliersNeverPrepareAtOnce)
{
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    // The first to enter waits (a bounded time) for the second to enter too: with the lock
    // held, the second cannot until the first has left.
    locations.pause = [&] {
        // The first entry waits up to 200 ms for a second one. If the lock works, the wait runs
        // out, and the same thread's next resolving raises the count to 2. From then on the
        // condition is met at once, so the test costs about one wait and cannot hang.
        std::unique_lock<std::mutex> hold(lock);
        ++entered;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::milliseconds(200), [&] { return entered >= 2; });
    };
    // Two separate appliers are used, so a lock held per object would not be enough to pass.
    auto first = MakeApplier(2024, 3, 31, 10, 0);
    auto second = MakeApplier(2024, 3, 31, 10, 0);
    std::thread a([&] { first->PrepareArchive(); });
    std::thread b([&] { second->PrepareArchive(); });
    a.join();
    b.join();
    // Each applier resolves the destination twice (its credentials, then its location).
    EXPECT_EQ(entered, 4);
    // Two threads inside the location manager together would have raised this peak to 2.
    EXPECT_EQ(locations.mostInside.load(), 1);
}

TEST_F(ApplierFlowTest, TokensOfNameAndInstance)
{
    InstanceManagement::Instance& instance = instances.instances.front();
    instance.Parameters.emplace(u"Disk", u"C:");
    // The value contains its own token, which would expand without end if replaced text were
    // searched again.
    instance.Parameters.emplace(u"Loop", u"[Loop]!");
    // Replaced text is not expanded a second time, as the Loop row and the policy named
    // "%PolicyName%x" show. Characters unfit for file names become underscores after the
    // replacement, so those coming from a value are covered too: "C:" gives "C_", and "a/b"
    // followed by eight such characters gives "a_b" and eight underscores. An unknown token stays
    // as written.
    struct Case {
        std::u16string policyName;
        std::u16string text;
        std::u16string expanded;
    } cases[] = {
        {u"Daily", u"%PolicyName% on %MachineName%", u"Daily on PC1"},
        {u"Daily", u"[Disk]", u"C_"},
        {u"Daily", u"[Loop] [Loop]", u"[Loop]! [Loop]!"},
        {u"%PolicyName%x", u"%PolicyName%", u"%PolicyName%x"},
        {u"a/b", u"%PolicyName%\\*?\"<>|:", u"a_b________"},
        {u"Daily", u"[Unknown]", u"[Unknown]"},
    };
    for (const Case& c : cases) {
        policy.Name = c.policyName;
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        EXPECT_EQ(applier->ExpandTokens(c.text), c.expanded) << Common::WideToUtf8(c.text);
    }
}

TEST_F(ApplierFlowTest, TokensNeedTheMachineAndTheInstance)
{
    struct Case {
        const char* what;
        uint32_t missing;
        bool noInstance;
        uint32_t code;
    } cases[] = {
        {"no machine manager", 145, false, ApplierErrorCode::kNoMachineManager},
        {"no instance manager", 129, false, ApplierErrorCode::kNoInstanceManager},
        {"no such instance", 0, true, ApplierErrorCode::kNoInstanceData},
    };
    for (const Case& c : cases) {
        ApplierTesting::TestComponents offered;
        if (c.missing != 145)
            offered.Offer<MachineManagement::MachineManager>(145, &machine);
        if (c.missing != 129)
            offered.Offer<InstanceManagement::InstanceManager>(129, &instances);
        MinimalApplier applier;
        applier.SetComponents(&offered);
        Common::GUID id = instanceId;
        // A random ID matches no instance the manager knows, while the manager itself is still
        // offered.
        if (c.noInstance)
            Common::Guid::CreateRandom(id);
        // ExpandTokens is called without Apply here, so the policy and instance have to be set by
        // hand.
        applier.SetPolicy(policy, id);
        try {
            // The text contains no token, yet the call must fail: machine and instance are looked
            // up regardless of what the text needs.
            applier.ExpandTokens(u"x");
            ADD_FAILURE() << c.what;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
        }
    }
}

TEST_F(ApplierFlowTest, DestinationCredentials)
{
    policy.Account = Common::Credentials{u"policy-user", u"policy-password"};
    policy.Destination.Account = Common::Credentials{u"store-user", u"store-password"};
    // The first row pairs the destination's own account with kind 9, for which the policy's
    // account is withheld, to show that the kind does not matter for an own account. Among the
    // kinds tried with the policy's account, kind 2 alone receives it.
    struct Case {
        const char* what;
        bool usePolicy;
        int32_t kind;
        bool fails;
        std::u16string user;
    } cases[] = {
        {"destination's own", false, 9, false, u"store-user"},
        {"policy's for kind 2", true, 2, false, u"policy-user"},
        {"none for kind 1", true, 1, false, u""},
        {"none for kind 5", true, 5, false, u""},
        {"none for kind 6", true, 6, false, u""},
        {"none for kind 9", true, 9, false, u""},
        {"none when unresolved", true, 2, true, u""},
    };
    for (const Case& c : cases) {
        policy.Destination.UsePolicyCredentials = c.usePolicy;
        locations.resolved[u"vrl:/store"] = LocationInfo{u"", c.kind, u"a"};
        // Set in each pass, since the location manager is shared and a failure would otherwise
        // persist. The last row repeats kind 2 with a failure, so its empty result comes from the
        // failure and not from the kind.
        locations.resolveResult = c.fails ? Common::Error(1, 0x9A0001, "unreachable") : Common::Error();
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        // The sink has to be in place before the credentials are asked for, or the warning would
        // be missed.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        const Common::Credentials credentials = applier->GetDestinationCredentials();
        EXPECT_EQ(credentials.UserName, c.user) << c.what;
        // A failure is not passed on, but logged with its cause.
        bool logged = false;
        // The logged error must carry the code of the failure itself and hold it once more as its
        // reason.
        for (const auto& entry : sink->Errors())
            logged = logged || (entry.level == Common::Trace::kWarning && entry.error.Code() == 0x9A0001u &&
                                entry.error.Reason().Code() == 0x9A0001u);
        // Compared in both directions: the rows that resolve without trouble must not log this
        // warning.
        EXPECT_EQ(logged, c.fails) << c.what;
        if (c.user.empty()) {
            EXPECT_TRUE(credentials.Password.empty()) << c.what;
        }
    }
}

TEST_F(ApplierFlowTest, FilledTaskTakesStartConditionsAndRetries)
{
    // Periods come out in seconds: 2 hours give 7200, 30 minutes give 1800. Waiting until the
    // conditions are met has a maximum delay of -1, but a period for running anyway replaces it,
    // and that period also selects wait action 2 when WaitUntilMet is off. With neither option the
    // action is 1 and the delay 0.
    struct Case {
        bool waitUntilMet;
        bool runAnyway;
        bool retry;
        uint32_t waitAction;
        int64_t maxDelay;
        int64_t retryPeriod;
        uint32_t maxRetries;
    } cases[] = {
        {true, false, false, 2, -1, 0, 0},
        {false, false, false, 1, 0, 0, 0},
        {false, true, false, 2, 7200, 0, 0},
        {true, true, true, 2, 7200, 1800, 5},
    };
    for (const Case& c : cases) {
        ConfigurationManagement::BackupOptions& options = policy.BackupOptions;
        options.TaskStartConditions.WaitUntilMet = c.waitUntilMet;
        options.TaskStartConditions.RunAnyway = c.runAnyway;
        options.TaskStartConditions.RunAnywayAfterPeriod = TaskManagement::Period{TaskManagement::PeriodUnit::kHours, 2};
        options.FailureHandling.RetryFailedTask = c.retry;
        // Attempts and period are filled in for all rows, so the zeros expected without
        // RetryFailedTask prove that the switch decides and not the values.
        options.FailureHandling.RetryAttempts = 5;
        options.FailureHandling.PeriodBetweenRetryAttempts =
            TaskManagement::Period{TaskManagement::PeriodUnit::kMinutes, 30};
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        ScheduleManagement::Schedule triggers;
        triggers.Alarms.push_back(boost::make_shared<ScheduleManagement::StartupAlarm>());
        TaskManagement::Task task;
        Common::GUID id;
        Common::Guid::CreateRandom(id);
        applier->FillTask(task, id, u"Backup", "File backup", u"about", nullptr, triggers);
        EXPECT_EQ(task.Schedule.WaitActionType, c.waitAction);
        EXPECT_EQ(task.Schedule.MaxDelayPeriod, c.maxDelay);
        EXPECT_EQ(task.Schedule.RetryPeriod, c.retryPeriod);
        EXPECT_EQ(task.Schedule.MaxRetries, c.maxRetries);
        // The alarms are shared pointers, so equality here means that the task refers to the very
        // same alarm objects.
        EXPECT_EQ(task.Schedule.Alarms, triggers.Alarms);
        EXPECT_EQ(task.Name, u"Backup");
        EXPECT_EQ(task.Category, "File backup");
        EXPECT_EQ(Common::GuidToString(task.CreatorID), Common::GuidToString(policy.ID));
        EXPECT_EQ(Common::GuidToString(task.InstanceID), Common::GuidToString(instanceId));
    }
    // Unit 9 is no known period unit. RetryFailedTask is still on from the last row, so the period
    // is needed and its conversion has to fail.
    policy.BackupOptions.FailureHandling.PeriodBetweenRetryAttempts = TaskManagement::Period{9, 1};
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    TaskManagement::Task task;
    try {
        applier->FillTask(task, Common::GUID(), u"n", "c", u"", nullptr, ScheduleManagement::Schedule());
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0xA20020u);
    }
}

TEST_F(ApplierFlowTest, RestartAfterTheTaskOnlyWithoutValidationAfterBackup)
{
    // The restart appears as finalize action 1 on the task, and validation after a full backup
    // suppresses it even though it was asked for.
    struct Case {
        bool reboot;
        bool validateAfterFull;
        uint32_t finalize;
    } cases[] = {{true, false, 1}, {true, true, 0}, {false, false, 0}};
    for (const Case& c : cases) {
        policy.BackupOptions.Additional.RebootAfterOperation = c.reboot;
        policy.ArchiveValidation.AfterFullBackup = c.validateAfterFull;
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        TaskManagement::Task task;
        applier->FillTask(task, Common::GUID(), u"n", "c", u"", nullptr, ScheduleManagement::Schedule());
        EXPECT_EQ(task.Options.FinalizeAction, c.finalize);
    }
}

TEST_F(ApplierFlowTest, RequestsNeedARequestAndAnAccessPoint)
{
    // Built while the fixture's access point is still available, so the missing request is the
    // sole cause of the error. SubmitRequest returns that error and does not throw it.
    auto applier = MakeApplier(2024, 3, 31, 10, 0);
    EXPECT_EQ(applier->SubmitRequest(nullptr).Code(), ApplierErrorCode::kInvalidRequest);

    SetApplierAccessPointFactory([] { return boost::shared_ptr<Binding::AccessPoint>(); });
    try {
        // The access point is fetched during construction, so declaring the applier is already
        // enough to throw.
        MinimalApplier none;
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ApplierErrorCode::kNoAccessPoint);
    }
}

}  // namespace
}  // namespace PolicyManagement
