// The context provider over fake task, job, policy and instance managers:
// the whole context for each kind of answer, the managers it cannot do without, and the
// owner of a context made on a thread that acts for another user.
#include "logs/context_provider.h"

#include "common/security.h"
#include "common/test_account.h"
#include "common/text.h"
#include "core/zul/machine_id.h"
#include "core/zul/time_helpers.h"
#include "events/testing/manager_support.h"
#include "logs/testing/context_components.h"
#include "platform/token.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using LogViewManagement::LogContextMap;
using LogViewManagement::PolicyDataProvider;
using namespace LogsTesting;

// Makes ids that differ only in their first field. The fixed last byte keeps each of them apart
// from the null GUID, even for an n of 0.
Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x5A;
    return g;
}

std::u16string Text(const Common::GUID& g) { return Common::GuidToWString(g); }

const Common::GUID kJob = Guid(1), kTask = Guid(2), kInstance = Guid(3), kPolicy = Guid(4);
// The other task and policy get entries in Fill, but the other instance gets none, so giving its
// id also exercises an instance that cannot be found.
const Common::GUID kOtherInstance = Guid(13), kOtherPolicy = Guid(14), kOtherTask = Guid(12);
const std::u16string kNull = Common::GuidToWString(Common::GUID());

// Only the id and the owner vary. Each task made here points at kInstance and kPolicy, so a test
// that wants another instance or policy has to give that id itself.
TaskManagement::DeployedTask Task(const Common::GUID& id, const std::u16string& owner)
{
    TaskManagement::DeployedTask t;
    t.TaskObject.ID = id;
    t.TaskObject.Name = u"Ночная копия";
    t.TaskObject.Category = "File backup";
    t.TaskObject.Description = u"files & more";
    t.TaskObject.InstanceID = kInstance;
    t.TaskObject.CreatorID = kPolicy;
    t.Statistics.Owner.Name = owner;
    t.Statistics.Owner.UID = u"S-1-22-1-1000";
    return t;
}

// The effective user is the one expected for a thread that has taken on no other identity. The
// check is an EXPECT because the ASSERT macros cannot be used in a function that returns a value.
std::u16string ProcessUser()
{
    std::string name;
    EXPECT_TRUE(Platform::LookupUserName(::geteuid(), name));
    return Common::Utf8ToWide(name);
}

// Holds the fake components and builds the expected contexts as variations of one full map. The
// members must be public: the lambdas in the case table reach them through a reference to this
// class, which protected access would refuse from within a derived test class.
class ContextProviderTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The store is prepared before the machine id is read, both here and later in the
        // provider's constructor. The expected id and name come from the same functions that the
        // provider uses, so the tests hold on whatever machine runs them.
        EventsTesting::PrepareMachineStore();
        m_machineId = Common::GuidToWString(ZUL::GetCurrentMachineId());
        m_machineName = ZUL::GetLocalMachineName();
        Fill();
    }

    // The components' tables: kJob of kTask, kTask of kInstance and kPolicy, the other task
    // and policy; no failures.
    void Fill()
    {
        // The answers are cleared before the tables are written, because Fill also runs between
        // the cases of one test and must undo the failures and extra entries of the case before.
        components.tasks->answers.Reset();
        components.jobs->answers.Reset();
        components.policies->answers.Reset();
        components.instances->answers.Reset();
        JobManagement::CentralizedJobInfo job;
        job.TaskID = kTask;
        components.jobs->answers.byId[kJob] = {job};
        // Each id gets a list of exactly one task. The provider accepts no other count, so a case
        // can make the task disappear just by adding a second entry.
        components.tasks->answers.byId[kTask] = {Task(kTask, u"task-owner")};
        components.tasks->answers.byId[kOtherTask] = {Task(kOtherTask, u"other-owner")};
        PolicyManagement::Policy policy;
        policy.ID = kPolicy;
        policy.Name = u"Каждую ночь";
        policy.Owner.Name = u"policy-owner";
        // The braces put a copy into the table, so the same object can be changed below for the
        // second policy without touching this entry.
        components.policies->answers.byId[kPolicy] = {policy};
        policy.ID = kOtherPolicy;
        policy.Name = u"other policy";
        policy.Owner.Name = u"other-policy-owner";
        components.policies->answers.byId[kOtherPolicy] = {policy};
        InstanceManagement::Instance instance;
        instance.ID = kInstance;
        instance.Type = 7;
        instance.FullPath = u"/srv/data";
        components.instances->answers.byId[kInstance] = {instance};
    }

    // What the provider writes for the machine and the thread's user.
    LogContextMap Base() const
    {
        // The owner here is the weakest of the three sources. It survives into an expected context
        // only when neither a policy nor a task is found.
        return {{"MachineID", m_machineId}, {"MachineName", m_machineName}, {"TaskOwner", ProcessUser()}};
    }
    // The context of kJob when no task is found and nothing else is given.
    LogContextMap JobWithoutTask() const
    {
        // The instance and policy ids are null as well, although the tables know both, because the
        // provider could learn them only from the task that is missing.
        LogContextMap m = Base();
        m["JobID"] = Text(kJob);
        m["InstanceID"] = kNull;
        m["PolicyID"] = kNull;
        m["TaskID"] = kNull;
        return m;
    }
    // The whole context of kJob with everything found, but for the keys named.
    LogContextMap FullWithout(std::initializer_list<const char*> keys) const
    {
        // Starts from the full context, so a case states only what a failing component takes away,
        // and the comparison still covers all the keys that must remain.
        LogContextMap m = Full();
        for (const char* key : keys)
            m.erase(key);
        return m;
    }
    // The whole context of kJob with everything found.
    LogContextMap Full() const
    {
        LogContextMap m = Base();
        m["JobID"] = Text(kJob);
        m["InstanceID"] = Text(kInstance);
        m["InstanceName"] = u"/srv/data";
        m["InstanceType"] = u"7";
        m["PolicyID"] = Text(kPolicy);
        m["PolicyName"] = u"Каждую ночь";
        m["TaskID"] = Text(kTask);
        m["TaskName"] = u"Ночная копия";
        m["TaskCategory"] = u"File backup";
        m["TaskDescription"] = u"files & more";
        // Overwrites the process user from Base. The text "policy-owner" appears nowhere in this
        // map, which checks that the task's owner wins even though the policy was found too.
        m["TaskOwner"] = u"task-owner";
        return m;
    }

    ContextComponents components;
    std::u16string m_machineId, m_machineName;
};

TEST_F(ContextProviderTest, CompletesTheContextFromWhatTheComponentsAnswer)
{
    // One row of the table: what is given, how the fakes are changed, and what must come out. The
    // expected context is a function, not a map, so it is built from the fixture when the row
    // runs.
    struct Case {
        const char* what;
        LogContextMap given;
        std::function<void(ContextProviderTest&)> arrange;
        std::function<LogContextMap(const ContextProviderTest&)> expected;
    };
    auto none = [](ContextProviderTest&) {};
    const Case cases[] = {
        {"a job whose task, instance and policy are all found", {{"JobID", Text(kJob)}}, none,
         [](const ContextProviderTest& t) { return t.Full(); }},
        {"the common log: no job id", {}, none,
         [](const ContextProviderTest& t) {
             // With an empty input no lookup has an id to start from, so just the machine, the
             // thread's user and the three null ids remain. No "JobID" is expected, since the
             // provider adds none of its own.
             LogContextMap m = t.Base();
             m["InstanceID"] = kNull;
             m["PolicyID"] = kNull;
             m["TaskID"] = kNull;
             return m;
         }},
        {"a job id that is not a GUID counts as absent and passes through", {{"JobID", u"job 1"}}, none,
         [](const ContextProviderTest& t) {
             LogContextMap m = t.Base();
             m["JobID"] = u"job 1";
             m["InstanceID"] = kNull;
             m["PolicyID"] = kNull;
             m["TaskID"] = kNull;
             return m;
         }},
        {"a given owner is replaced, other given keys pass through",
         {{"JobID", Text(kJob)}, {"TaskOwner", u"someone"}, {"Extra", u"kept"}}, none,
         [](const ContextProviderTest& t) {
             LogContextMap m = t.Full();
             m["Extra"] = u"kept";
             return m;
         }},
        {"given ids win over the task's", {{"JobID", Text(kJob)}, {"TaskID", Text(kOtherTask)},
                                           {"InstanceID", Text(kOtherInstance)}, {"PolicyID", Text(kOtherPolicy)}},
         none,
         [](const ContextProviderTest& t) {
             // The name, category and description of the full context still hold because both
             // tasks come from the same helper. The instance name and type go, since the given
             // instance id is in no table.
             LogContextMap m = t.Full();
             m.erase("InstanceName");
             m.erase("InstanceType");
             m["InstanceID"] = Text(kOtherInstance);
             m["PolicyID"] = Text(kOtherPolicy);
             m["PolicyName"] = u"other policy";
             m["TaskID"] = Text(kOtherTask);
             m["TaskOwner"] = u"other-owner";
             return m;
         }},
        {"given ids that are not GUIDs count as absent",
         {{"JobID", Text(kJob)}, {"TaskID", u"x"}, {"InstanceID", u"{}"}, {"PolicyID", u""}}, none,
         [](const ContextProviderTest& t) { return t.Full(); }},
        {"two tasks for one id: no task fields, the given instance and policy ids",
         {{"JobID", Text(kJob)}, {"InstanceID", Text(kOtherInstance)}, {"PolicyID", Text(kOtherPolicy)}},
         [](ContextProviderTest& t) {
             // The second entry makes the answer two tasks long, which the provider treats as no
             // task. The lookups for the given policy and instance ids still take place.
             t.components.tasks->answers.byId[kTask].push_back(Task(kTask, u"second"));
         },
         [](const ContextProviderTest& t) {
             LogContextMap m = t.Base();
             m["JobID"] = Text(kJob);
             m["InstanceID"] = Text(kOtherInstance);
             m["PolicyID"] = Text(kOtherPolicy);
             m["PolicyName"] = u"other policy";
             // With no task to override it, the owner of the policy that was found replaces the
             // thread's user. This row shows the middle one of the three owner sources.
             m["TaskOwner"] = u"other-policy-owner";
             m["TaskID"] = kNull;
             return m;
         }},
        {"two tasks for one id, nothing else given: the null ids", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) {
             t.components.tasks->answers.byId[kTask].push_back(Task(kTask, u"second"));
         },
         [](const ContextProviderTest& t) { return t.JobWithoutTask(); }},
        {"a task manager that fails", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) { t.components.tasks->answers.failure = Common::Error(1, 0x900005); },
         [](const ContextProviderTest& t) { return t.JobWithoutTask(); }},
        {"a job manager that throws", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) {
             // The error is set to arrive as an exception, not as a returned result, so this row
             // goes through the catch in the job lookup. No task id follows from it, and
             // everything derived from the task is missing too.
             t.components.jobs->answers.failure = Common::Error(1, 0x8F0001);
             t.components.jobs->answers.throws = true;
         },
         [](const ContextProviderTest& t) { return t.JobWithoutTask(); }},
        {"a job of no task", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) { t.components.jobs->answers.byId[kJob].front().TaskID = Common::GUID(); },
         [](const ContextProviderTest& t) { return t.JobWithoutTask(); }},
        {"a policy manager that fails: no policy name, the task's owner", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) { t.components.policies->answers.failure = Common::Error(1, 0xA20001); },
         [](const ContextProviderTest& t) { return t.FullWithout({"PolicyName"}); }},
        {"an instance manager that fails leaves only the instance fields out", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) { t.components.instances->answers.failure = Common::Error(1, 0x810001); },
         [](const ContextProviderTest& t) { return t.FullWithout({"InstanceName", "InstanceType"}); }},
        {"an instance manager that throws", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) {
             // The same error as in the row before, now thrown. Both rows expect the same context,
             // so the two ways of failing have to be handled alike.
             t.components.instances->answers.failure = Common::Error(1, 0x810001);
             t.components.instances->answers.throws = true;
         },
         [](const ContextProviderTest& t) { return t.FullWithout({"InstanceName", "InstanceType"}); }},
        {"an instance the instance manager does not know", {{"JobID", Text(kJob)}},
         [](ContextProviderTest& t) { t.components.instances->answers.byId.clear(); },
         [](const ContextProviderTest& t) { return t.FullWithout({"InstanceName", "InstanceType"}); }},
    };
    for (const Case& c : cases) {
        // The tables are refilled before each row is arranged. Without this a failure set by one
        // row would still be in force for the next, and the result would depend on the order of
        // the rows.
        Fill();
        c.arrange(*this);
        PolicyDataProvider provider(&components.manager);
        EXPECT_EQ(provider.Provide(c.given), c.expected(*this)) << c.what;
    }
}

TEST_F(ContextProviderTest, WithoutPolicyAndInstanceManagersOnlyTheirIdsAreWritten)
{
    // The flags stand for tasks, jobs, policies, machine and instances, in that order. This set
    // has its own tables, so the job and task answers are copied over from the fixture. The policy
    // and instance ids are still expected, since they come from the task and not from the managers
    // left out.
    ContextComponents noPolicies(true, true, false, true, false);
    noPolicies.jobs->answers.byId = components.jobs->answers.byId;
    noPolicies.tasks->answers.byId = components.tasks->answers.byId;
    EXPECT_EQ(PolicyDataProvider(&noPolicies.manager).Provide({{"JobID", Text(kJob)}}),
              FullWithout({"PolicyName", "InstanceName", "InstanceType"}));
}

TEST_F(ContextProviderTest, AskTheComponentsOnlyWhatTheGivenContextDoesNotTell)
{
    PolicyDataProvider provider(&components.manager);
    // Both ids are given, and the task id alone is enough. The task leads on to its policy and its
    // instance, so those managers are asked once each.
    provider.Provide({{"TaskID", Text(kTask)}, {"JobID", Text(kJob)}});
    EXPECT_EQ(components.jobs->answers.calls, 0) << "the task id was given";
    EXPECT_EQ(components.tasks->answers.calls, 1);

    // The counters run on over both calls of the provider. A count that is still 1 after this one
    // therefore means that the empty context caused no further question.
    provider.Provide({});
    EXPECT_EQ(components.jobs->answers.calls, 0) << "no job to ask about";
    EXPECT_EQ(components.tasks->answers.calls, 1) << "no task to ask about";
    EXPECT_EQ(components.policies->answers.calls, 1) << "the null policy id is not asked for";
    EXPECT_EQ(components.instances->answers.calls, 1) << "the null instance id is not asked for";
}

TEST_F(ContextProviderTest, CannotBeMadeWithoutTheTaskJobAndMachineManagers)
{
    struct Case {
        const char* what;
        // The flags are in the order that the constructor of the component set takes them, so each
        // row can be passed on as it stands.
        bool tasks, jobs, policies, machine, instances;
        bool made;
    };
    const Case cases[] = {
        {"all of them", true, true, true, true, true, true},
        {"no policy or instance manager", true, true, false, true, false, true},
        {"no task manager", false, true, true, true, true, false},
        {"no job manager", true, false, true, true, true, false},
        {"no machine manager", true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        ContextComponents set(c.tasks, c.jobs, c.policies, c.machine, c.instances);
        if (c.made) {
            EXPECT_NO_THROW(PolicyDataProvider provider(&set.manager)) << c.what;
            continue;
        }
        try {
            PolicyDataProvider provider(&set.manager);
            // Reached only when the constructor did not throw. The failure is recorded without
            // leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.what << ": made";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 1u) << c.what;
            EXPECT_EQ(e.Text(), u"Not all managers presented for PolicyDataProvider.") << c.what;
        }
    }
    EXPECT_THROW(PolicyDataProvider provider(nullptr), Common::Error) << "no component manager";
}

TEST_F(ContextProviderTest, TheOwnerOfAContextWithoutTaskOrPolicyIsTheCallingThreadsUser)
{
    // The test makes an account and acts for it, so for any other user it is skipped and not
    // failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting for another user needs root";
    TestSupport::TestAccount account("lcp");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    // The two names must differ, or the comparisons at the end would pass without showing whose
    // identity was read.
    ASSERT_NE(Common::Utf8ToWide(account.user), ProcessUser());

    PolicyDataProvider provider(&components.manager);
    // Runs the provider on a thread of its own, so the identity taken on there does not reach the
    // test's thread. Waiting for the result at once keeps the locals captured by reference alive
    // until the thread has finished with them.
    auto owner = [&](bool impersonate) {
        return std::async(std::launch::async, [&, impersonate] {
                   if (impersonate && !Windows::ImpersonateLoggedOnUser(Platform::AccountToken(uid)))
                       return std::u16string(u"not impersonated");
                   // Nothing is given, so neither a policy nor a task can replace the owner, and
                   // the value read is the thread's user itself.
                   std::u16string found = provider.Provide({}).at("TaskOwner");
                   Windows::RevertToSelf();
                   return found;
               })
            .get();
    };
    // The impersonating call comes first, so the second one also shows that its effect did not
    // outlast its thread: the owner is the process user again.
    EXPECT_EQ(owner(true), Common::Utf8ToWide(account.user)) << "the thread's token, not the process's";
    EXPECT_EQ(owner(false), ProcessUser());
}

}  // namespace
