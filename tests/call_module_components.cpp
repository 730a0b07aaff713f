// The components of the call test module: 990 "TestEcho" (tests/harness/echo_component.h)
// with its stub, and 162 "PolicyManager" served by a recording policy manager through the
// policy manager's method switch (tests/policy_manager_test.cpp reads what it recorded). The module keeps the agent's own dispatcher, so calls are served as they
// are in the agent.
#include "binding/component.h"
#include "binding/request.h"
#include "binding/routine.h"
#include "common/event.h"
#include "common/impersonation.h"
#include "common/security.h"
#include "common/text.h"
#include "core/dispatch/operational_context.h"
#include "core/dispatch/server_dispatcher.h"
#include "core/records/progress.h"
#include "module/component_list.h"
#include "platform/file.h"
#include "platform/state_dir.h"
#include "platform/token.h"
#include "policy/binding/policy_manager.h"
#include "serialization/db/session_event.h"
#include "tests/harness/echo_component.h"
#include "tests/harness/graceful_cancel_info.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The methods the stub binds by member pointer. The parameter order here has to match the name
// lists in TestEchoComponentStub::CreateRoutine, which are written out by hand.
class TestEcho {
public:
    virtual Common::Error Echo(std::vector<uint8_t>& data, std::u16string& user) = 0;
    virtual Common::Error Report(const Core::ParametersMap& question, Core::ParametersMap& answer) = 0;
    virtual Common::Error Properties(Core::ParametersMap& inside, Core::ParametersMap& outside) = 0;
    virtual Common::Error SessionEvent(const std::u16string& tag, const bool& cancel) = 0;
    virtual Common::Error Writers(const std::u16string& folder) = 0;
    virtual Common::Error Slow(const uint32_t& limit) = 0;
    virtual Common::Error Figures(uint32_t& queued, uint32_t& mostQueued) = 0;
    virtual Common::Error Pause(const uint32_t& limit, const bool& notice, std::u16string& user,
                                std::u16string& tag) = 0;
    virtual ~TestEcho() = default;
};

// Appends its tag to the events file when the session ends.
class AppendTag : public DB::ExpirationAction {
public:
    explicit AppendTag(const std::string& tag) : m_tag(tag) {}
    // Returns nothing, so a file that cannot be opened or written simply lacks the tag; a test
    // sees that only by the missing line.
    void Invoke() override
    {
        int fd = Platform::OpenFile(Platform::StateDirectory() + "/" + EndToEnd::kSessionEventsFile,
                                    Platform::kFileWrite, Platform::kOpenAlways);
        if (fd < 0)
            return;
        uint64_t end = 0;
        // Moves behind the lines already there, so that the tags of several sessions gather in one
        // file, one to a line.
        Platform::SeekFile(fd, 0, Platform::kFromEnd, end);
        const std::string line = m_tag + "\n";
        size_t done = 0;
        Platform::WriteFile(fd, line.data(), line.size(), done);
        Platform::CloseFile(fd);
    }

private:
    std::string m_tag;
};

// Leaves an empty file behind. The file is created by the calling thread under whatever identity
// it has at that moment, which is what Writers depends on.
Common::Error CreateFileAt(const std::string& path)
{
    int fd = Platform::OpenFile(path, Platform::kFileWrite, Platform::kCreateAlways);
    if (fd < 0)
        return Common::Error(0x0990000000000003ull, 0x00EE0002, ("cannot create " + path).c_str());
    Platform::CloseFile(fd);
    return Common::Error();
}

// Builds an Echo request without sending it, just to read the properties a request has from its
// construction on the current thread. `data` and `user` are declared before the request because it
// is made from references to them, so they outlive it.
Core::ParametersMap PropertiesOfANewRequest()
{
    std::vector<uint8_t> data;
    std::u16string user;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<std::vector<uint8_t>&, std::u16string&>(
        EndToEnd::EchoDescriptor(), {data, "data", 0}, {user, "user", 2});
    return static_cast<Binding::Detail::RequestBase&>(*request).Properties();
}

// One object in two roles: the component list holds it as a Component, while the stub calls it as
// a TestEcho. Calls may overlap, so the one member that changes, m_events, has its own lock.
class TestEchoImpl : public TestEcho, public ComponentManagement::Component {
public:
    uint32_t GetNumber() const override { return EndToEnd::kEchoComponent; }
    std::string GetName() const override { return EndToEnd::kEchoComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error Echo(std::vector<uint8_t>&, std::u16string& user) override
    {
        // The bytes stay as they came; the user is the one the thread acts for.
        user = ActingUser();
        return Common::Error();
    }

    // Sends three progress reports and then calls back to the caller, so both directions of
    // traffic are exercised within one call. The reports come from kReportedProgress, by number
    // from 1 to 3.
    Common::Error Report(const Core::ParametersMap& question, Core::ParametersMap& answer) override
    {
        Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
        if (!context)
            return Common::Error(0x0990000000000002ull, 0x00EE0002, "no operational context");
        for (uint32_t n = 1; n <= 3; ++n) {
            EndToEnd::ReportedProgress r = EndToEnd::kReportedProgress(n);
            Core::Progress p;
            p.SetTotal(r.total);
            p.SetCurrent(r.current);
            p.SetMessage(r.message);
            p.SetApplicationData(r.data.data(), r.data.size());
            p.SetTimestamp(r.timestamp);
            context->SetProgress(p);
        }
        Common::Error called;
        // A callback that succeeds without setting the status leaves this 99, which then shows up
        // in the answer.
        uint32_t status = 99;
        context->Callback(called, question, status, answer);
        if (called.IsFailure())
            return called;
        // Added after the callback has filled `answer`, so it replaces an entry of the same name
        // that came from the caller.
        answer["status"] = Common::Utf8ToWide(std::to_string(status));
        return Common::Error();
    }

    // Builds the same request twice, once on the thread serving the call and once on a new thread
    // that has not been set up for any call, so that the caller can compare what each request
    // picked up.
    Common::Error Properties(Core::ParametersMap& inside, Core::ParametersMap& outside) override
    {
        inside = PropertiesOfANewRequest();
        // Joining in the same statement keeps the captured reference valid and has `outside`
        // filled before the method returns.
        std::thread([&outside] { outside = PropertiesOfANewRequest(); }).join();
        return Common::Error();
    }

    // The event owns the AppendTag action, so the tag has to be copied into it: the parameter is
    // gone long before the session ends.
    Common::Error SessionEvent(const std::u16string& tag, const bool& cancel) override
    {
        std::unique_ptr<DB::ExpirationEvent> event =
            DB::CreateSessionEvent(std::unique_ptr<DB::ExpirationAction>(new AppendTag(Common::WideToUtf8(tag))));
        if (!event)
            return Common::Error(0x0990000000000004ull, 0x00EE0002, "no session event");
        // A cancelled event is stored like the others, so the two cases differ only in the Cancel
        // call.
        if (cancel)
            event->Cancel();
        // Kept until the module goes: dropping it would cancel it.
        std::lock_guard<std::mutex> hold(m_lock);
        // Calls served at the same time may both append here, hence the lock taken just above.
        m_events.push_back(std::move(event));
        return Common::Error();
    }

    // Makes two files from the same thread, "guarded" while an ImpersonationGuard is in force and
    // "plain" after it, so that their owners can be compared. If the first fails, the second is
    // not attempted.
    Common::Error Writers(const std::u16string& folder) override
    {
        const std::string base = Common::WideToUtf8(folder);
        {
            // The inner block ends the guard's life before "plain" is created; without the block
            // both files would be made under it.
            Common::ImpersonationGuard guard(true);
            Common::Error made = CreateFileAt(base + "/guarded");
            if (made.IsFailure())
                return made;
        }
        return CreateFileAt(base + "/plain");
    }

    // Waits by sleeping, so nothing but the look at IsCancelled between two sleeps can end it
    // early.
    Common::Error Slow(const uint32_t& limit) override { return Wait(limit, false); }

    // Runs the same wait as Slow but then reports the user and the "tag" parameter as the thread
    // sees them afterwards, which shows whether the wait disturbed them. MayBlock answers false
    // for this method, unlike for Slow.
    Common::Error Pause(const uint32_t& limit, const bool& notice, std::u16string& user,
                        std::u16string& tag) override
    {
        // The result is kept until the end, so `user` and `tag` are filled in even when the wait
        // was cancelled or failed.
        Common::Error result = Wait(limit, notice);
        user = ActingUser();
        Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
        Core::ParametersMap parameters;
        // Without a context the map stays empty and `tag` comes back as an empty string, the same
        // as when the call has no such parameter.
        if (context)
            context->GetParameters(parameters);
        auto found = parameters.find("tag");
        tag = found == parameters.end() ? std::u16string() : found->second;
        return result;
    }

    // The figures belong to the dispatcher as a whole and not to this call. They are read one
    // after the other, so they need not describe the same instant.
    Common::Error Figures(uint32_t& queued, uint32_t& mostQueued) override
    {
        queued = static_cast<uint32_t>(Core::ServerDispatcher::QueuedReleases());
        mostQueued = static_cast<uint32_t>(Core::ServerDispatcher::MostQueuedReleases());
        return Common::Error();
    }

private:
    // The user the calling thread acts for, by name where it has one.
    static std::u16string ActingUser()
    {
        // Uses the effective token, so a thread that acts for someone else gives that user and not
        // the process's. A user without a name gives the number as text, such as "1000", and no
        // token at all gives an empty string.
        Platform::TokenRef token = Windows::OpenEffectiveToken();
        std::string name;
        if (token && Platform::LookupUserName(token->uid, name))
            return Common::Utf8ToWide(name);
        return token ? Common::Utf8ToWide(std::to_string(token->uid)) : std::u16string();
    }

    // kSlowWaiting once, then until the call is cancelled (kSlowCancelled) or `limit` ms
    // have passed: on an event, whose waits tell the thread's wait notice, or asleep.
    static Common::Error Wait(uint32_t limit, bool notice)
    {
        Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
        if (!context)
            return Common::Error(0x0990000000000005ull, 0x00EE0002, "no operational context");
        // Reported before the first wait, so a caller that has seen this message knows the method
        // is running and can send its cancel.
        Core::Progress waiting;
        waiting.SetMessage(Common::Utf8ToWide(EndToEnd::kSlowWaiting));
        context->SetProgress(waiting);
        // Nothing sets this event, so each TimedWait on it is there only to let its 5 ms run out.
        Common::Event never(true, false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        // Cancellation is looked at about every 5 ms, so a limit of 100 allows some twenty looks
        // at most. With a limit of 0 the loop is not entered and the call succeeds even if it was
        // already cancelled. The steady clock keeps changes of the system time out of it.
        while (std::chrono::steady_clock::now() < end) {
            if (context->IsCancelled())
                return Common::Error(0x0990000000000006ull, EndToEnd::kSlowCancelled);
            if (notice)
                never.TimedWait(5);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Common::Error();
    }

    std::mutex m_lock;
    // Guarded by m_lock. Entries are only added, so the events live as long as the component.
    std::vector<std::unique_ptr<DB::ExpirationEvent>> m_events;
};

// The info of component 990, with the graceful-cancel property that lets callers cancel
// its slow method.
typedef EndToEnd::GracefulCancelInfo<EndToEnd::kEchoComponent> TestEchoInfo;

// Turns a method number and a serialized body into a routine that calls the TestEcho method. The
// component is borrowed, not owned.
class TestEchoComponentStub : public Core::ComponentStub {
public:
    explicit TestEchoComponentStub(TestEcho* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        // Static because a reference is handed out, which has to stay valid after the call.
        static TestEchoInfo info;
        return info;
    }
    // The using declaration brings the binding's CreateRoutine into the block; without it the name
    // would find this member function instead. Each pair at the end of a call belongs to one
    // parameter, in the method's order: 2 stands with those the method only fills, 0 with those
    // the caller supplies, Echo's `data` among them.
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        using Binding::Detail::CreateRoutine;
        using Binding::Detail::RoutineDescriptor;
        const char* name = EndToEnd::kEchoComponentName;
        switch (methodId) {
        case EndToEnd::kEchoMethod:
            CreateRoutine(routine, m_component, &TestEcho::Echo, RoutineDescriptor{name, "Echo", version}, body,
                          length, handler, {"data", 0}, {"user", 2});
            break;
        case EndToEnd::kReportMethod:
            CreateRoutine(routine, m_component, &TestEcho::Report, RoutineDescriptor{name, "Report", version}, body,
                          length, handler, {"question", 0}, {"answer", 2});
            break;
        case EndToEnd::kPropertiesMethod:
            CreateRoutine(routine, m_component, &TestEcho::Properties, RoutineDescriptor{name, "Properties", version},
                          body, length, handler, {"inside", 2}, {"outside", 2});
            break;
        case EndToEnd::kSessionEventMethod:
            CreateRoutine(routine, m_component, &TestEcho::SessionEvent,
                          RoutineDescriptor{name, "SessionEvent", version}, body, length, handler, {"tag", 0},
                          {"cancel", 0});
            break;
        case EndToEnd::kWritersMethod:
            CreateRoutine(routine, m_component, &TestEcho::Writers, RoutineDescriptor{name, "Writers", version}, body,
                          length, handler, {"folder", 0});
            break;
        case EndToEnd::kSlowMethod:
            CreateRoutine(routine, m_component, &TestEcho::Slow, RoutineDescriptor{name, "Slow", version}, body, length,
                          handler, {"limit", 0});
            break;
        case EndToEnd::kPauseMethod:
            CreateRoutine(routine, m_component, &TestEcho::Pause, RoutineDescriptor{name, "Pause", version}, body,
                          length, handler, {"limit", 0}, {"notice", 0}, {"user", 2}, {"tag", 2});
            break;
        case EndToEnd::kFiguresMethod:
            CreateRoutine(routine, m_component, &TestEcho::Figures, RoutineDescriptor{name, "Figures", version}, body,
                          length, handler, {"queued", 2}, {"mostQueued", 2});
            break;
        default:
            // An unknown number ends here, so that `routine` is not handed back empty as if it had
            // been created.
            Binding::Detail::ThrowUnknownComponentMethod(0x0990000000000001ull, methodId);
        }
    }

    // Slow waits for its cancel or its time as a rule.
    bool MayBlock(uint32_t methodId) override { return methodId == EndToEnd::kSlowMethod; }

private:
    // Belongs to the same list entry as this stub, through entry.component.
    TestEcho* m_component;
};

// Records each call as a backup plan: "Status" is the operation's place in the interface
// (1 GetIDs to 8 GetInstanceList), "Policy" and "Instance" the GUIDs it was given (a
// policy's ID for Deploy and Update). GetList hands back the policies deployed or updated,
// GetInstanceList the record of calls, GetIDs the list it was given with one GUID more.
class RecordingPolicyManager : public PolicyManagement::PolicyManager, public ComponentManagement::Component {
public:
    uint32_t GetNumber() const override { return PolicyManagement::kPolicyManagerId; }
    std::string GetName() const override { return PolicyManagement::kPolicyManagerName; }
    uint64_t GetInterfaceVersion() const override { return 3; }

    Common::Error GetIDs(PolicyManagement::GuidList& result, const PolicyManagement::PolicyFilter& filter) const override
    {
        // Only the first policy of the filter is noted; an empty filter is recorded as a default
        // GUID.
        Record(1, filter.Policies.empty() ? Common::GUID() : filter.Policies.front(), Common::GUID());
        result.push_back(Common::Guid::ParseOrThrow("99999999-0000-0000-0000-000000000001"));
        return Common::Error();
    }
    Common::Error GetList(const PolicyManagement::GuidList& ids, const PolicyManagement::GetPolicyListFilter&,
                          PolicyManagement::PolicyList& result) const override
    {
        // Record locks m_mutex itself and lets it go before the next line locks it. The mutex is
        // not recursive, so calling Record with the lock held would hang.
        Record(2, ids.empty() ? Common::GUID() : ids.front(), Common::GUID());
        std::lock_guard<std::mutex> lock(m_mutex);
        result.insert(result.end(), m_policies.begin(), m_policies.end());
        return Common::Error();
    }
    Common::Error Deploy(const PolicyManagement::Policy& policy) override { return Keep(3, policy); }
    Common::Error Apply(const Common::GUID& policyID, const Common::GUID& instanceID) override
    {
        Record(4, policyID, instanceID);
        return Common::Error();
    }
    Common::Error Revoke(const Common::GUID& policyID, const Common::GUID& instanceID) override
    {
        Record(5, policyID, instanceID);
        return Common::Error();
    }
    // Only noted: the policy stays in m_policies, and GetList goes on returning it.
    Common::Error Remove(const Common::GUID& policyId) override
    {
        Record(6, policyId, Common::GUID());
        return Common::Error();
    }
    // Adds to the kept policies without replacing, so a policy deployed and then updated comes
    // back from GetList twice, in that order.
    Common::Error Update(const PolicyManagement::Policy& policy) override { return Keep(7, policy); }
    // Does not record itself, so reading the calls leaves them unchanged and a second read gives
    // the same list.
    Common::Error GetInstanceList(const PolicyManagement::PolicyFilter&,
                                  PolicyManagement::InstancePolicyInfoVector& result) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        result.insert(result.end(), m_calls.begin(), m_calls.end());
        return Common::Error();
    }

private:
    // Const because the query methods are const and call it too; that is why the mutex and m_calls
    // are mutable.
    void Record(uint32_t operation, const Common::GUID& first, const Common::GUID& second) const
    {
        PolicyManagement::InstancePolicyInfo call;
        call.Status = operation;
        call.Policy = first;
        call.Instance = second;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    // Takes the lock twice, once inside Record and once for the policy. Calls made at the same
    // time can therefore end up in a different order in the two lists.
    Common::Error Keep(uint32_t operation, const PolicyManagement::Policy& policy)
    {
        Record(operation, policy.ID, Common::GUID());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_policies.push_back(policy);
        return Common::Error();
    }

    mutable std::mutex m_mutex;
    mutable PolicyManagement::InstancePolicyInfoVector m_calls;
    PolicyManagement::PolicyList m_policies;
};

// Leaves the choice of method to the policy manager's own switch, so the numbers and parameter
// lists tested are the real ones and not a copy kept here.
class PolicyManagerStub : public Core::ComponentStub {
public:
    explicit PolicyManagerStub(PolicyManagement::PolicyManager* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override { return PolicyManagement::PolicyManagerComponentInfo(); }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        PolicyManagement::CreatePolicyManagerRoutine(routine, m_component, methodId, body, length, version, handler);
    }

private:
    PolicyManagement::PolicyManager* m_component;
};

}  // namespace

// Each entry owns its component, and its stub keeps a bare pointer to the same object. Moving the
// entry into the list moves the owning pointers but not the objects, so the stub's pointer stays
// good; the two must stay together in one entry.
void BuildComponentList(Core::ComponentList& list)
{
    {
        Core::ComponentListEntry entry;
        RecordingPolicyManager* policies = new RecordingPolicyManager;
        entry.component.reset(policies);
        entry.stub.reset(new PolicyManagerStub(policies));
        list.push_back(std::move(entry));
    }
    Core::ComponentListEntry entry;
    TestEchoImpl* echo = new TestEchoImpl;
    // The component is handed to its owner before the stub is allocated, so it is not lost should
    // that allocation throw.
    entry.component.reset(echo);
    entry.stub.reset(new TestEchoComponentStub(echo));
    list.push_back(std::move(entry));
}
