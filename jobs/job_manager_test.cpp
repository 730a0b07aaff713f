// Component 143's binding: the proxy's requests as a peer receives them (read by xmllint),
// served by the real stub over a socket pair to a fake job manager, and the replies read back
// into the caller's variables; the stub's and the component info's answers.
#include "jobs/job_manager.h"

#include "binding/testing/loopback.h"
#include "binding/testing/served_conversation.h"
#include "binding/testing/xml_query.h"
#include "jobs/testing/records.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace JobManagement;
using BindingTesting::XPath;
using JobsTesting::FullJob;
using JobsTesting::Guid;

// Stands in for the real manager behind the stub. A call notes its name and arguments, then
// returns the prepared answer, so a test can check both directions of the wire. One call
// overwrites what an earlier call noted, so the checks must follow the call they are about.
class FakeJobManager : public JobManager {
public:
    Common::Error GetIDs(JobFilter filter, JobIdList& result) const override
    {
        called = "GetIDs";
        seenFilter = filter;
        // Kept before the next line overwrites the list. Swapped, the two lines would record the
        // prepared reply instead of what the caller sent.
        seenIds = result;
        result = replyIds;
        return answer;
    }
    Common::Error GetList(const JobIdList& ids, JobInfoList& result) const override
    {
        called = "GetList";
        seenIds = ids;
        result = replyJobs;
        return answer;
    }
    Common::Error Cancel(Common::GUID jobID, bool waitForCancel) override
    {
        called = "Cancel";
        seenId = jobID;
        seenWait = waitForCancel;
        return answer;
    }
    Common::Error Resume(Common::GUID jobID, const ResumeParameters& parameters) override
    {
        called = "Resume";
        seenId = jobID;
        seenResume = parameters;
        return answer;
    }

    // Left at its default this counts as success, so a test sets it only to make calls fail.
    Common::Error answer;
    JobIdList replyIds;
    JobInfoList replyJobs;
    // The fields below are mutable because GetIDs and GetList are const in the interface yet must
    // still note what they saw.
    mutable std::string called;
    mutable JobFilter seenFilter;
    mutable JobIdList seenIds;
    mutable Common::GUID seenId;
    mutable bool seenWait = false;
    mutable ResumeParameters seenResume;
};

// Joins the whole path: the proxy sends through the wire's sender, the server at the other end
// hands the request to the stub under the component's ID, and the stub calls the fake manager. The
// reply comes back the same way into the caller's variables.
class JobManagerBinding : public SerializationTesting::StateFixture {
protected:
    void SetUp() override
    {
        StateFixture::SetUp();
        // The wire comes first, because the proxy is built on its sender. The stub is added before
        // any proxy exists, so no request can arrive with nobody registered to serve it.
        wire.reset(new BindingTesting::ServedConversation);
        wire->server.Add(kJobManagerId, &stub);
        proxy.reset(new JobManager_Proxy(wire->sender));
    }
    void TearDown() override
    {
        // The reverse of SetUp: the proxy goes before the wire whose sender it was given, and the
        // base fixture is torn down last.
        proxy.reset();
        wire.reset();
        StateFixture::TearDown();
    }

    // The parameters packet of the last request served, and a query over it.
    std::string Sent(const std::string& expression)
    {
        // Only the newest request is queried, so Sent must be called before the test makes another
        // request. With no request at all it returns a text that matches none of the expected
        // values, and the test fails readably instead of reading past an empty vector.
        const std::vector<BindingTesting::SeenRequest> seen = wire->server.Seen();
        if (seen.empty())
            return "nothing served";
        const std::string& text = seen.back().parameters;
        return XPath(std::vector<uint8_t>(text.begin(), text.end()), expression).value;
    }

    // Declared before the stub, which takes this object's address in its initializer, and
    // therefore also destroyed after it.
    FakeJobManager manager;
    JobManagerComponentStub stub{&manager};
    std::unique_ptr<BindingTesting::ServedConversation> wire;
    std::unique_ptr<JobManager_Proxy> proxy;
};

// A method name is appended to this, as in "/XML_SERIALIZER/request_JobManager_GetIDs", and then
// the path of an argument.
const std::string kRequest = "/XML_SERIALIZER/request_JobManager_";

TEST_F(JobManagerBinding, GetIDsSendsTheFilterAndReadsTheResult)
{
    manager.replyIds = {Guid(1), Guid(2)};
    JobIdList ids;
    ASSERT_TRUE(proxy->GetIDs(JobFilter(), ids).IsSuccess());
    EXPECT_EQ(ids, manager.replyIds);
    EXPECT_EQ(manager.called, "GetIDs");
    const std::string filter = kRequest + "GetIDs/filter";
    EXPECT_EQ(Sent("string(" + filter + "/CreationDate)"), "0");
    EXPECT_EQ(Sent("string(" + filter + "/Status)"), "0");
    EXPECT_EQ(Sent("string(" + filter + "/TaskID)"), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Sent("count(" + filter + "/Keys/list/*)"), "0");
    // The result list is sent as well as received. It was empty before this call, so its element
    // has no items here.
    EXPECT_EQ(Sent("count(" + kRequest + "GetIDs/result/list/*)"), "0");
    // Arguments stand in the order of the method's parameters, so the second child must be the
    // result.
    EXPECT_EQ(Sent("name(" + kRequest + "GetIDs/*[2])"), "result");
    EXPECT_EQ(wire->server.Seen().back().methodId, 1u);
    EXPECT_EQ(wire->server.Seen().back().interfaceVersion, 2u);

    JobFilter some;
    // 6 is 0x2 | 0x4, running and completed together: a filter's status may have more than one bit
    // set, unlike a job's. By now ids holds the two IDs of the first reply, which is what the
    // second request carries.
    some.Status = 6;
    some.Keys = {"origin"};
    ASSERT_TRUE(proxy->GetIDs(some, ids).IsSuccess());
    EXPECT_EQ(manager.seenFilter, some);
    // The caller's list travels too, and the server reads it before the call.
    EXPECT_EQ(manager.seenIds, (JobIdList{Guid(1), Guid(2)}));
}

TEST_F(JobManagerBinding, GetListRepliesWithVersionedItems)
{
    manager.replyJobs = {FullJob(1), FullJob(2)};
    JobInfoList jobs;
    ASSERT_TRUE(proxy->GetList({Guid(1), Guid(2)}, jobs).IsSuccess());
    EXPECT_EQ(jobs, manager.replyJobs);
    EXPECT_EQ(manager.seenIds, (JobIdList{Guid(1), Guid(2)}));
    EXPECT_EQ(Sent("string(" + kRequest + "GetList/ids/list/item[2])"), "00000002-0000-0000-0000-000000000002");

    // The reply as the stub writes it.
    BindingTesting::Served served = BindingTesting::Serve(
        stub, Binding::Detail::MakeRequest<const JobIdList&, JobInfoList&>(JobManagerMethod(kGetList),
                                                                           {JobIdList{}, "ids", 0},
                                                                           {jobs, "result", 0})
                  ->GetMessage());
    // An item is marked with the job record's version 2, and the owner inside it with its own
    // version 1. The mark on the owner is needed because it differs from the version in force
    // around it.
    const std::string item = "/XML_SERIALIZER/reply_JobManager_GetList/result/list/item";
    EXPECT_EQ(XPath(served.handler->body, "count(" + item + ")").value, "2");
    EXPECT_EQ(XPath(served.handler->body, "string(" + item + "[1]/@version)").value, "2");
    EXPECT_EQ(XPath(served.handler->body, "string(" + item + "[1]/Owner/@version)").value, "1");
}

TEST_F(JobManagerBinding, CancelAndResumeCarryTheirArgumentsAndTheRemoteError)
{
    // The manager's failure has to travel back as the result of the proxy's call. Only the code is
    // compared.
    manager.answer = Common::Error(1, ErrorCode::kAccessDenied);
    EXPECT_EQ(proxy->Cancel(Guid(7), true).Code(), ErrorCode::kAccessDenied);
    EXPECT_EQ(manager.seenId, Guid(7));
    EXPECT_TRUE(manager.seenWait);
    EXPECT_EQ(Sent("string(" + kRequest + "Cancel/jobID)"), "00000007-0000-0000-0000-000000000007");
    EXPECT_EQ(Sent("string(" + kRequest + "Cancel/waitForCancel)"), "1");

    // Without this reset the Resume below would return the access error set for Cancel.
    manager.answer = Common::Error();
    ResumeParameters resume;
    resume.Option = RESUME_CANCEL;
    resume.NamedParameters["Response"] = u"yes";
    EXPECT_TRUE(proxy->Resume(Guid(8), resume).IsSuccess());
    EXPECT_EQ(manager.called, "Resume");
    EXPECT_EQ(manager.seenId, Guid(8));
    EXPECT_EQ(manager.seenResume.Option, RESUME_CANCEL);
    EXPECT_EQ(manager.seenResume.NamedParameters, resume.NamedParameters);
    // The option is sent by name, not number, in a field of its own inside "Option".
    EXPECT_EQ(Sent("string(" + kRequest + "Resume/parameters/Option/ResumeOptions)"), "RESUME_CANCEL");

    // The replies of Cancel and Resume carry nothing but the method's result.
    bool wait = false;
    Common::GUID id = Guid(1);
    // Served straight from the stub, without the proxy, because the proxy hands back only decoded
    // values and the raw reply is wanted here. Neither input is echoed: the single child is the
    // method's result.
    BindingTesting::Served served = BindingTesting::Serve(
        stub, Binding::Detail::MakeRequest<Common::GUID, bool>(JobManagerMethod(kCancel), {id, "jobID", 0},
                                                               {wait, "waitForCancel", 0})
                  ->GetMessage());
    EXPECT_EQ(XPath(served.handler->body, "count(/XML_SERIALIZER/reply_JobManager_Cancel/*)").value, "1");
    EXPECT_EQ(XPath(served.handler->body, "name(/XML_SERIALIZER/reply_JobManager_Cancel/*)").value, "result");
}

TEST_F(JobManagerBinding, AProxyWithoutASenderSendsNothing)
{
    // A null sender must give a failed result, not a crash. GetIDs and Cancel cover a method with
    // an output list and one without.
    JobManager_Proxy none{boost::shared_ptr<Binding::RequestSender>()};
    JobIdList ids;
    EXPECT_TRUE(none.GetIDs(JobFilter(), ids).IsFailure());
    EXPECT_TRUE(none.Cancel(Guid(1), false).IsFailure());
    EXPECT_TRUE(wire->server.Seen().empty());
}

TEST(JobManagerStub, MethodNumbersOutsideTheTable)
{
    FakeJobManager manager;
    JobManagerComponentStub stub(&manager);
    EXPECT_EQ(stub.ComponentName(), "JobManager");
    const std::vector<uint8_t> body;
    // The numbers just outside the valid range of 1 to 4. The refusal must come while the routine
    // is being created, before the manager is called.
    for (uint32_t method : {0u, 5u}) {
        const BindingTesting::RoutineAttempt attempt = BindingTesting::TryCreateRoutine(stub, method, body, 2);
        EXPECT_EQ(attempt.code, 0xAD000Bu) << method;
        EXPECT_EQ(attempt.text, "ERROR_UNKNOWN_COMPONENT_METHOD") << method;
        EXPECT_FALSE(attempt.made) << method;
    }
    EXPECT_TRUE(manager.called.empty());
}

TEST(JobManagerStub, ItsComponentInfo)
{
    FakeJobManager manager;
    JobManagerComponentStub stub(&manager);
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    // The addresses are compared: the stub must give out the shared instance, not an equal copy.
    EXPECT_EQ(&info, &Core::ComponentInfoImpl<143>::Instance());
    EXPECT_EQ(info.GetComponentId(), 143u);
    EXPECT_TRUE(info.IsInfrastructural());
    EXPECT_EQ(info.GetHighestVersion(), 2u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    EXPECT_EQ(info.GetGracefulCancel(), 0u);
    for (uint32_t method = 1; method <= 4; ++method) {
        // Starts with code 1 instead of as a default error, so that success below can only have
        // been set by the call.
        Common::Error result(1, 1);
        uint64_t entry = 0;
        info.GetMethodInfo(result, method, entry);
        EXPECT_TRUE(result.IsSuccess()) << method;
        // The upper 32 bits hold 1 and the lower 32 bits hold 0, the same for all four methods.
        EXPECT_EQ(entry, 1ull << 32) << method;
    }
    for (uint32_t method : {0u, 5u})
        EXPECT_EQ(BindingTesting::MethodInfoCode(info, method), 0xB9000Cu) << method;
}

TEST(JobManagerStub, InterfaceVersionsOneAndTwo)
{
    for (uint32_t method = kGetIDs; method <= kResume; ++method) {
        // A fresh descriptor for each method, so a version selected for one cannot carry over to
        // the next.
        Binding::Detail::MethodDescriptor d = JobManagerMethod(method);
        EXPECT_EQ(d.ComponentName, "JobManager");
        for (uint64_t version : {1u, 2u})
            EXPECT_NO_THROW(Binding::Detail::SetSelectedVersion(d, version)) << version;
        // Stays 0 if nothing is thrown, so a version 3 that is accepted fails the comparison
        // below.
        uint32_t code = 0;
        try {
            Binding::Detail::SetSelectedVersion(d, 3);
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0xAD0017u);
        // The loop above selected 1 and then 2; the refused 3 must leave the 2 in place.
        EXPECT_EQ(d.SelectedVersion, 2u);
    }
    EXPECT_EQ(JobManagerMethod(kResume).MethodName, "Resume");
}

}  // namespace
