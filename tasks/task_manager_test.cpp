// Component 144's stub: requests laid out by hand, and requests built as a client builds
// them and carried as the wire carries them, reach a fake task manager through the
// routines; the replies carry the result and, on success, the out argument.
#include "tasks/task_manager.h"

#include "binding/request.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "serialization/testing/state_fixture.h"
#include "tasks/testing/records.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace TaskManagement;
using namespace TasksTesting;
using BindingTesting::RecordingHandler;
using BindingTesting::Served;
using BindingTesting::XPath;

// Stands in for the real manager behind the stub. Each operation notes its name through Seen,
// copies its arguments into the `seen` members, fills its out argument, if it has one, from a
// `reply` member and returns `answer`. The recorded values stay from one call to the next, so a
// test that serves several requests has to reset whatever it wants to prove was written again.
class FakeTaskManager : public TaskManager {
public:
    Common::Error GetIDs(uint32_t stamp, bool activeTasks, TaskIdList& result) const override
    {
        Seen("GetIDs");
        seenStamp = stamp;
        seenFlag = activeTasks;
        // Copied before the next line overwrites it: `result` is read as well as written, and this
        // keeps what arrived with the request.
        seenIds = result;
        result = replyIds;
        return answer;
    }
    Common::Error GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& result) const override
    {
        Seen("GetList");
        seenIds = ids;
        seenFlag = withScripts;
        // Taken before the assignment below, so it is the size of the list that came in, not of
        // the answer.
        seenListSize = result.size();
        // Filled whatever `answer` holds. A test can therefore set a failure and still have tasks
        // here, which shows whether the stub passes them on.
        result = replyTasks;
        return answer;
    }
    Common::Error Deploy(const Task& task) override
    {
        Seen("Deploy");
        seenTask = task;
        return answer;
    }
    Common::Error Remove(const Common::GUID& id) override
    {
        Seen("Remove");
        seenId = id;
        return answer;
    }
    Common::Error Modify(const Task& task) override
    {
        Seen("Modify");
        seenTask = task;
        return answer;
    }
    Common::Error RunNow(const Common::GUID& id, bool allowDeferredRun) override
    {
        Seen("RunNow");
        seenId = id;
        seenFlag = allowDeferredRun;
        return answer;
    }
    Common::Error RunNowInternal(const Common::GUID& id) override
    {
        Seen("RunNowInternal");
        seenId = id;
        return answer;
    }
    Common::Error GetCapabilities(Capabilities& caps) const override
    {
        Seen("GetCapabilities");
        // The incoming capabilities are recorded first; after the next line only the answer would
        // be left.
        seenCaps = caps;
        caps = replyCaps;
        return answer;
    }
    Common::Error Stop(const Common::GUID& id, bool waitingOnly) override
    {
        Seen("Stop");
        seenId = id;
        seenFlag = waitingOnly;
        return answer;
    }
    Common::Error GetIDsByFilter(const TaskFilter& filter, TaskIdList& result) const override
    {
        Seen("GetIDsByFilter");
        seenFilter = filter;
        result = replyIds;
        return answer;
    }

    // Left as constructed it counts as success, which the tests that expect IsSuccess rely on; a
    // test sets it to make every later call fail.
    Common::Error answer;
    TaskIdList replyIds;
    DeployedTaskList replyTasks;
    Capabilities replyCaps;

    // Mutable because the query operations are const and must still record what they saw.
    mutable std::string called;
    mutable int calls = 0;
    // Starts at 99 so that the 0 expected for a missing stamp can only have been stored by a call.
    mutable uint32_t seenStamp = 99;
    mutable bool seenFlag = false;
    mutable size_t seenListSize = 0;
    mutable TaskIdList seenIds;
    mutable Common::GUID seenId = Guid(99);
    mutable Task seenTask;
    mutable Capabilities seenCaps;
    mutable TaskFilter seenFilter;

private:
    // Const so that the const queries can call it too. `calls` only grows, so the totals that
    // tests compare cover the whole life of the fake.
    void Seen(const char* method) const
    {
        ++calls;
        called = method;
    }
};

// Describes a method for a request built on the client side. The closing 3 and 1 equal the highest
// and lowest versions that ItsComponent expects of the component.
Binding::Detail::MethodDescriptor Method(uint32_t id, const char* name)
{
    return Binding::Detail::MethodDescriptor(kTaskManagerId, id, kTaskManagerName, name, 3, 1);
}

// Offers two ways in: RunBody takes hand-written XML straight to a routine and leaves the reply in
// `handler`, while Run carries a client's request and reads the reply back into its arguments. The
// test framework builds a new fixture for each test, so call counts and answers never leak between
// tests.
class TaskManagerStub : public SerializationTesting::StateFixture {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the base has to be called here or its
        // preparation would not happen.
        StateFixture::SetUp();
        ScheduleManagement::RegisterScheduleScriptFactory();
    }

    // Serves a parameters packet laid out by hand, under the interface version; the reply
    // lands in `handler`.
    Common::Error RunBody(uint32_t method, const std::string& inner, uint64_t version = 3)
    {
        // The routine is made from a bare pointer and size, so the packet is kept in a local that
        // outlives the run.
        const std::vector<uint8_t> body = Packet(inner);
        std::unique_ptr<Core::Routine> routine;
        stub.CreateRoutine(routine, method, body.data(), body.size(), version, handler);
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and this function
        // returns an error. The check below then keeps a null routine from being run.
        EXPECT_NE(routine, nullptr);
        Common::Error result;
        if (routine)
            routine->Run(result);
        return result;
    }

    // Serves a client's request and reads its reply back.
    Common::Error Run(Binding::Request& request, Served* served = nullptr)
    {
        Served s = BindingTesting::Serve(stub, request.GetMessage());
        Common::Error result;
        // Puts the call's outcome in `result` and, on success, the out arguments into the
        // variables the request was built with. It comes before the move below, which empties `s`.
        request.ReadReply(result, *s.reply);
        if (served)
            *served = std::move(s);
        return result;
    }

    // Queries the reply of the latest RunBody. Run does not use this handler; its replies are
    // found in the Served it hands back.
    std::string Reply(const std::string& query) const { return XPath(handler->body, query).value; }

    // Declared ahead of `stub`, which is given its address: members are built in this order and
    // destroyed in reverse, so the manager exists for as long as the stub does.
    FakeTaskManager manager;
    TaskManagerComponentStub stub{&manager};
    boost::shared_ptr<RecordingHandler> handler = boost::make_shared<RecordingHandler>();
};

// The `id` argument shared by the methods that take one; its text is the written form of
// TheGuid().
const std::string kId = "<id>6B29FC40-CA47-1067-B31D-00DD010662DA</id>";

// The argument "task" as a client writes it, on one line.
std::string TaskArgument(const Task& task)
{
    const std::string text = Text(Write([&](Serialization::Serializer& s) { Serialization::SaveField(s, "task", task); },
                                        0, Serialization::kXmlNoIndent));
    const size_t begin = text.find("<task>");
    // The 7 is the length of the closing tag, so the cut includes it. In "<a><task>x</task></a>"
    // the opening tag is at 3 and the closing one at 10, giving 10 + 7 - 3 = 14 characters:
    // "<task>x</task>". Searching for the closing tag from the end keeps any inner element of the
    // same name inside the cut.
    return text.substr(begin, text.rfind("</task>") + 7 - begin);
}

Task Named(const Common::GUID& id, const char16_t* name)
{
    Task t;
    t.ID = id;
    t.Name = name;
    return t;
}

TEST_F(TaskManagerStub, ItsComponent)
{
    EXPECT_EQ(stub.ComponentId(), 144u);
    EXPECT_EQ(stub.ComponentName(), "TaskManager");
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    // Compares addresses, not contents: the stub must hand out the one shared instance.
    EXPECT_EQ(&info, &Core::ComponentInfoImpl<144>::Instance());
    EXPECT_FALSE(info.IsInfrastructural());
    EXPECT_EQ(info.GetHighestVersion(), 3u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    // 0 and 11 lie just outside the numbers in use. With the check of 10 below, which must give 0,
    // they pin down where the range ends.
    for (uint32_t method : {0u, 11u})
        EXPECT_EQ(BindingTesting::MethodInfoCode(info, method), 0xB9000Cu) << method;
    EXPECT_EQ(BindingTesting::MethodInfoCode(info, 10), 0u);
}

TEST_F(TaskManagerStub, UnknownMethodNumbers)
{
    // A valid request for an existing method, so that the number alone can be the reason for the
    // refusal.
    const std::vector<uint8_t> body = Packet("<request_TaskManager_GetIDs/>");
    // The last value has only its top bit set; it would turn negative if it were handled as a
    // signed 32-bit number.
    for (uint32_t method : {0u, 11u, 0x80000000u}) {
        const BindingTesting::RoutineAttempt attempt = BindingTesting::TryCreateRoutine(stub, method, body, 3);
        EXPECT_EQ(attempt.code, 0xAD000Bu) << method;
        EXPECT_EQ(attempt.text, "ERROR_UNKNOWN_COMPONENT_METHOD") << method;
        EXPECT_FALSE(attempt.made) << method;
    }
    // The refusal happens before the manager is involved at all.
    EXPECT_EQ(manager.calls, 0);
}

// Every method by its number, with its arguments as a client sends them.
TEST_F(TaskManagerStub, EachMethodReachesItsOperation)
{
    // Each row gives the number, the name used in both the request and reply elements, the
    // arguments as XML, and a check that runs on the fake right after the call.
    const struct {
        uint32_t method;
        const char* name;
        std::string arguments;
        std::function<void(const FakeTaskManager&)> check;
    } cases[] = {
        {kGetIDs, "GetIDs", "<stamp>7</stamp><activeTasks>1</activeTasks><result><list/></result>",
         [](const FakeTaskManager& m) {
             EXPECT_EQ(m.seenStamp, 7u);
             EXPECT_TRUE(m.seenFlag);
         }},
        {kGetList, "GetList",
         "<ids><list><item>6B29FC40-CA47-1067-B31D-00DD010662DA</item></list></ids><withScripts>1</withScripts>",
         [](const FakeTaskManager& m) {
             EXPECT_EQ(m.seenIds, (TaskIdList{TheGuid()}));
             EXPECT_TRUE(m.seenFlag);
         }},
        // A client of version 1 or more sends the whole task: it is read under the call's
        // version.
        {kDeploy, "Deploy", TaskArgument(Named(TheGuid(), u"n")),
         [](const FakeTaskManager& m) {
             EXPECT_EQ(m.seenTask.ID, TheGuid());
             EXPECT_EQ(m.seenTask.Name, u"n");
         }},
        {kRemove, "Remove", kId, [](const FakeTaskManager& m) { EXPECT_EQ(m.seenId, TheGuid()); }},
        {kModify, "Modify", TaskArgument(Named(OtherGuid(), u"m")),
         [](const FakeTaskManager& m) { EXPECT_EQ(m.seenTask.ID, OtherGuid()); }},
        {kRunNow, "RunNow", kId + "<allowDeferredRun>1</allowDeferredRun>",
         [](const FakeTaskManager& m) {
             EXPECT_EQ(m.seenId, TheGuid());
             EXPECT_TRUE(m.seenFlag);
         }},
        {kRunNowInternal, "RunNowInternal", kId, [](const FakeTaskManager& m) { EXPECT_EQ(m.seenId, TheGuid()); }},
        {kGetCapabilities, "GetCapabilities",
         "<caps><AlarmTypes><vector><item>1</item></vector></AlarmTypes><ConditionTypes><vector/></ConditionTypes>"
         "<Quantum>5</Quantum></caps>",
         [](const FakeTaskManager& m) {
             // The capabilities are an out argument, yet the values the client sent are seen by
             // the manager before it replaces them.
             EXPECT_EQ(m.seenCaps.AlarmTypes, (std::vector<uint32_t>{1}));
             EXPECT_EQ(m.seenCaps.Quantum, 5u);
         }},
        {kStop, "Stop", kId + "<waitingOnly>1</waitingOnly>",
         [](const FakeTaskManager& m) {
             EXPECT_EQ(m.seenId, TheGuid());
             EXPECT_TRUE(m.seenFlag);
         }},
        {kGetIDsByFilter, "GetIDsByFilter", "<filter version=\"3\"><IDs><list/></IDs>"
                                            "<MachineID>00000000-0000-0000-0000-000000000000</MachineID><State>4</State>"
                                            "<LastResult>2</LastResult><Description/><Categories><vector/></Categories>"
                                            "</filter>",
         [](const FakeTaskManager& m) {
             EXPECT_EQ(m.seenFilter.State, 4u);
             EXPECT_EQ(m.seenFilter.LastResult, 2u);
         }},
    };
    for (const auto& c : cases) {
        // The element is named after the method: for "Stop" the request is
        // request_TaskManager_Stop and the reply reply_TaskManager_Stop.
        const std::string field = std::string("request_TaskManager_") + c.name;
        // Cleared so that the name found afterwards must come from this call and not from the row
        // before.
        manager.called.clear();
        EXPECT_TRUE(RunBody(c.method, "<" + field + ">" + c.arguments + "</" + field + ">").IsSuccess()) << c.name;
        EXPECT_EQ(manager.called, c.name);
        c.check(manager);
        EXPECT_EQ(Reply("name(/XML_SERIALIZER/*)"), std::string("reply_TaskManager_") + c.name);
    }
    // Ten rows, ten calls: no request reached the manager twice.
    EXPECT_EQ(manager.calls, 10);
}

// An argument missing from a request, or one that does not read, keeps its starting value.
TEST_F(TaskManagerStub, MissingArgumentsStartFromZeroOrEmpty)
{
    const struct {
        uint32_t method;
        std::string body;
        std::function<void(const FakeTaskManager&)> check;
    } cases[] = {
        {kRemove, "<request_TaskManager_Remove/>", [](const FakeTaskManager& m) { EXPECT_TRUE(m.seenId.IsNull()); }},
        {kRunNow, "<request_TaskManager_RunNow><id>not a guid</id></request_TaskManager_RunNow>",
         [](const FakeTaskManager& m) {
             // Text that is not a GUID leaves the null one in place, and the call still goes ahead
             // and succeeds.
             EXPECT_TRUE(m.seenId.IsNull());
             EXPECT_FALSE(m.seenFlag);
         }},
        {kGetList, "<request_TaskManager_GetList><withScripts>1</withScripts></request_TaskManager_GetList>",
         [](const FakeTaskManager& m) {
             EXPECT_TRUE(m.seenIds.empty());
             EXPECT_TRUE(m.seenFlag);
             EXPECT_EQ(m.seenListSize, 0u);
         }},
        {kGetIDs, "<request_TaskManager_GetIDs/>",
         [](const FakeTaskManager& m) {
             EXPECT_EQ(m.seenStamp, 0u);
             EXPECT_FALSE(m.seenFlag);
         }},
        {kDeploy, "<request_TaskManager_Deploy/>",
         [](const FakeTaskManager& m) { EXPECT_EQ(TaskText(m.seenTask), TaskText(Task())); }},
        // Under the call's version 3 a task that lacks fields is not read at all.
        {kModify, "<request_TaskManager_Modify><task><ID>6B29FC40-CA47-1067-B31D-00DD010662DA</ID><Name>n</Name></task>"
                  "</request_TaskManager_Modify>",
         [](const FakeTaskManager& m) { EXPECT_EQ(TaskText(m.seenTask), TaskText(Task())); }},
        {kGetIDsByFilter, "<request_TaskManager_GetIDsByFilter/>",
         [](const FakeTaskManager& m) {
             // A filter starts from its own defaults, under which state and last result are the
             // `kAny` constants.
             EXPECT_EQ(m.seenFilter.State, TaskState::kAny);
             EXPECT_EQ(m.seenFilter.LastResult, LastResult::kAny);
             EXPECT_TRUE(m.seenFilter.IDs.empty());
         }},
    };
    for (const auto& c : cases) {
        // Set against the expected outcome: a false flag or a default task seen after the call
        // must have been written by it.
        manager.seenFlag = true;
        manager.seenTask.Name = u"stale";
        EXPECT_TRUE(RunBody(c.method, c.body).IsSuccess()) << c.body;
        c.check(manager);
    }
}

TEST_F(TaskManagerStub, GetListAnswersTheTasksAfterTheResult)
{
    DeployedTask deployed;
    deployed.TaskObject = FullTask();
    deployed.Statistics = FullStatistics();
    // One full task and one default one, so the list also carries an item with nothing set.
    manager.replyTasks = {deployed, DeployedTask()};
    const TaskIdList ids = {TheGuid(), OtherGuid()};
    // Four items, a size unlike the two in the answer: the fake must see 4, and the caller must
    // end with 2, which shows the list is replaced and not added to.
    DeployedTaskList result(4);
    // The types state the direction: const references and values are only sent, while the
    // non-const reference is also filled from the reply.
    auto request = Binding::Detail::MakeRequest<const TaskIdList&, bool, DeployedTaskList&>(
        Method(kGetList, "GetList"), {ids, "ids", 0}, {true, "withScripts", 0}, {result, "result", 0});
    request->SetSelectedVersion(3);
    Served s;
    EXPECT_TRUE(Run(*request, &s).IsSuccess());
    EXPECT_EQ(manager.seenIds, ids);
    EXPECT_EQ(manager.seenListSize, 4u) << "the caller's list travels too";
    // ASSERT stops the test here, since front() on an empty list is undefined.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(DeployedText(result.front()), DeployedText(deployed));
    const std::string reply = "/XML_SERIALIZER/reply_TaskManager_GetList";
    EXPECT_EQ(XPath(s.handler->body, "count(" + reply + "/*)").value, "2");
    // Both children are called "result": the first is the outcome of the call, the second the out
    // argument, which happens to have the same name. Hence the `result[2]` in the queries below.
    EXPECT_EQ(XPath(s.handler->body, "count(" + reply + "/result)").value, "2");
    EXPECT_EQ(XPath(s.handler->body, "count(" + reply + "/result[2]/list/item[@version='3'])").value, "2");
    // Counts at any depth and still finds 2, so apart from the two items no element inside the
    // list carries that version attribute.
    EXPECT_EQ(XPath(s.handler->body, "count(" + reply + "/result[2]//*[@version='3'])").value, "2");

    // A failed call answers its result alone; the caller's list stays.
    manager.answer = Common::Error(1, 0x900011);
    // The fake still fills its list with two tasks on this call. One item here, and still one
    // afterwards, shows that they did not travel.
    DeployedTaskList kept(1);
    auto failing = Binding::Detail::MakeRequest<const TaskIdList&, bool, DeployedTaskList&>(
        Method(kGetList, "GetList"), {ids, "ids", 0}, {false, "withScripts", 0}, {kept, "result", 0});
    EXPECT_EQ(Run(*failing, &s).Code(), 0x900011u);
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(XPath(s.handler->body, "count(" + reply + "/*)").value, "1");
    EXPECT_EQ(XPath(s.handler->body, "name(" + reply + "/*)").value, "result");
}

TEST_F(TaskManagerStub, OutArgumentsOfTheOtherQueries)
{
    manager.replyIds = {OtherGuid()};
    // Two values, so that asking for the second item also checks that the order is kept.
    manager.replyCaps.AlarmTypes = {1, 256};
    manager.replyCaps.Quantum = 60;
    EXPECT_TRUE(RunBody(kGetIDs, "<request_TaskManager_GetIDs><stamp>1</stamp></request_TaskManager_GetIDs>")
                    .IsSuccess());
    EXPECT_EQ(Reply("string(/XML_SERIALIZER/reply_TaskManager_GetIDs/result[2]/list/item)"),
              "00000001-0002-0003-0405-060708090A0B");
    EXPECT_TRUE(RunBody(kGetCapabilities, "<request_TaskManager_GetCapabilities/>").IsSuccess());
    // Asks for the second child by position and then for its name, so both the order after the
    // result and the argument's own name are checked.
    EXPECT_EQ(Reply("name(/XML_SERIALIZER/reply_TaskManager_GetCapabilities/*[2])"), "caps");
    EXPECT_EQ(Reply("string(/XML_SERIALIZER/reply_TaskManager_GetCapabilities/caps/AlarmTypes/vector/item[2])"),
              "256");
    EXPECT_EQ(Reply("string(/XML_SERIALIZER/reply_TaskManager_GetCapabilities/caps/Quantum)"), "60");
    // Methods without out arguments answer their result alone.
    EXPECT_TRUE(RunBody(kStop, "<request_TaskManager_Stop/>").IsSuccess());
    EXPECT_EQ(Reply("count(/XML_SERIALIZER/reply_TaskManager_Stop/*)"), "1");
}

TEST_F(TaskManagerStub, AFilterOfAVersionOneClient)
{
    // The call's version is the version in force: a version-1 filter without "IDs" and
    // "Categories" reads its other fields.
    const std::string filter = CommonTesting::ReadFile(std::string(TASKS_GOLDEN_DIR) + "/filter_version1.xml");
    // Cuts out the filter element alone, from its opening tag up to the closing root tag. With
    // these at 40 and 200 it would take 160 characters from 40. The search text has no closing
    // bracket, so attributes on the tag do not matter.
    const std::string inner = filter.substr(filter.find("<filter"), filter.find("</XML_SERIALIZER>") - filter.find("<filter"));
    for (uint64_t version : {1, 3}) {
        // Reset so that the second round cannot pass on the values the first one left.
        manager.seenFilter = TaskFilter();
        EXPECT_TRUE(RunBody(kGetIDsByFilter,
                            "<request_TaskManager_GetIDsByFilter>" + inner + "</request_TaskManager_GetIDsByFilter>",
                            version)
                        .IsSuccess());
        EXPECT_EQ(manager.seenFilter.MachineID, OtherGuid()) << version;
        EXPECT_EQ(manager.seenFilter.State, 6u) << version;
        EXPECT_TRUE(manager.seenFilter.IDs.empty()) << version;
    }
}

TEST_F(TaskManagerStub, ADeployedTaskTravelsWhole)
{
    const Task task = FullTask();
    auto request = Binding::Detail::MakeRequest<const Task&>(Method(kDeploy, "Deploy"), {task, "task", 0});
    request->SetSelectedVersion(3);
    Served s;
    EXPECT_TRUE(Run(*request, &s).IsSuccess());
    // Compares the written forms, which covers every field that TaskText writes without naming
    // them one by one.
    EXPECT_EQ(TaskText(manager.seenTask), TaskText(task));
    // Looks at an object nested in the task: it carries its own version attribute within the
    // request.
    EXPECT_EQ(XPath(s.parameters, "string(/XML_SERIALIZER/request_TaskManager_Deploy/task/Options/@version)").value,
              "3");
    const std::string parameters = Text(s.parameters);
    // Searches the whole packet as text, not one element, so the string may not appear in readable
    // form anywhere in what was sent.
    EXPECT_EQ(parameters.find("p4ss"), std::string::npos);
}

}  // namespace
