// What a routine's operational context gives it, through the real host with the call test
// module: progress and a call-back of a call run as a job reach the caller's job handler
// (component 186 served by the client), in order and before the reply; requests made in
// the routine carry the caller's start-up parameters; a session event fires once when the
// client's session ends; and under the impersonation guard the routine acts as the service.
#include "binding/job_control.h"
#include "common/guid.h"
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "core/progress/progresses.h"
#include "core/progress/startup_info.h"
#include "core/progress/testing/recording_job_handler.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/echo_component.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using EndToEnd::CallClient;
using EndToEnd::CallHost;

std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Contexts : public EndToEnd::ServedHostTest {
};

TEST_F(Contexts, AJobsProgressAndCallBackReachItsHandlerInOrderBeforeTheReply)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    Core::GetProgresses();
    boost::shared_ptr<Binding::JobControl> jobs = Binding::JobControlAccessor::Instance().Get();
    ASSERT_TRUE(jobs);
    Common::GUID job;
    ASSERT_TRUE(Common::Guid::CreateRandom(job));
    ProgressTesting::RecordingJobHandler handler;
    jobs->AddHandler(job, &handler);

    Core::ParametersMap question{{"question", u"go on?"}, {"n", u"3"}}, answer;
    std::unique_ptr<Binding::Request> request =
        Binding::Detail::MakeRequest<const Core::ParametersMap&, Core::ParametersMap&>(
            EndToEnd::MethodOf(EndToEnd::kReportMethod, "Report"), {question, "question", 0}, {answer, "answer", 2});
    request->SetProperty(Core::kJobIdParameter, Common::GuidToWString(job));
    Common::Error e = client->Call(*request);
    const size_t progressAtReply = handler.Progress().size(), callbacksAtReply = handler.Callbacks().size();
    jobs->RemoveHandler(job, &handler);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);

    EXPECT_EQ(progressAtReply, 3u) << "the reply overtook the progress";
    EXPECT_EQ(callbacksAtReply, 1u);
    std::vector<Core::Progress> progress = handler.Progress();
    ASSERT_EQ(progress.size(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
        EndToEnd::ReportedProgress sent = EndToEnd::kReportedProgress(n);
        const Core::Progress& got = progress[n - 1];
        EXPECT_EQ(got.GetTotal(), sent.total) << n;
        EXPECT_EQ(got.GetCurrent(), sent.current) << n;
        EXPECT_EQ(got.GetMessage(), sent.message) << n;
        EXPECT_EQ(std::vector<uint8_t>(got.GetApplicationData(), got.GetApplicationData() + got.GetApplicationDataSize()),
                  sent.data)
            << n;
        EXPECT_EQ(got.GetTimestamp(), sent.timestamp) << n;
    }
    ASSERT_EQ(handler.Callbacks().size(), 1u);
    EXPECT_EQ(handler.Callbacks()[0], question);
    // The client's component answers a call-back with the result as it came (none).
    EXPECT_EQ(answer, (Core::ParametersMap{{"status", u"0"}}));

    // On the wire: three SetProgress, then the Callback, each of 186 with the job id.
    std::vector<EndToEnd::ServedRequest> served = client->Served();
    ASSERT_EQ(served.size(), 4u);
    for (size_t i = 0; i < served.size(); ++i) {
        EXPECT_EQ(served[i].component, 186u) << i;
        EXPECT_EQ(served[i].method, i < 3 ? 1u : 2u) << i;
        const std::u16string id = served[i].properties[Core::kJobIdParameter];
        EXPECT_EQ(id, Common::GuidToWString(job)) << i;
        EXPECT_EQ(Common::WideToUtf8(id).find_first_of("abcdef{}"), std::string::npos) << i;
    }
}

TEST_F(Contexts, ARequestMadeInTheRoutineCarriesTheCallersParameters)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    Core::ParametersMap inside, outside{{"stale", u"x"}};
    std::unique_ptr<Binding::Request> request =
        Binding::Detail::MakeRequest<Core::ParametersMap&, Core::ParametersMap&>(
            EndToEnd::MethodOf(EndToEnd::kPropertiesMethod, "Properties"), {inside, "inside", 2},
            {outside, "outside", 2});
    request->SetProperty("{0F3C8B40-1A2B-4C5D-8E9F-A0B1C2D3E4F5}", u"from the caller");
    Common::Error e = client->Call(*request);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_EQ(inside["{0F3C8B40-1A2B-4C5D-8E9F-A0B1C2D3E4F5}"], u"from the caller");
    // The dispatcher adds the call's kind.
    EXPECT_EQ(inside[Core::kCallKindParameter], u"Business");
    EXPECT_TRUE(outside.empty()) << "a thread without a context passed parameters on";
}

TEST_F(Contexts, ASessionEventFiresOnceWhenTheClientsSessionEndsAndNeverWhenCancelled)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    for (const auto& row : {std::make_pair(u"ended", false), std::make_pair(u"cancelled", true)}) {
        std::u16string tag = row.first;
        bool cancel = row.second;
        std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<const std::u16string&, const bool&>(
            EndToEnd::MethodOf(EndToEnd::kSessionEventMethod, "SessionEvent"), {tag, "tag", 0}, {cancel, "cancel", 0});
        Common::Error e = client->Call(*request);
        ASSERT_TRUE(e.IsSuccess()) << Text(e);
    }
    const std::string file = Platform::StateDirectory() + "/" + EndToEnd::kSessionEventsFile;
    EXPECT_EQ(ReadAll(file), "") << "fired while the session lives";
    client.reset();
    // The session ends after its linger time (3 s).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadAll(file).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadAll(file), "ended\n");
}

TEST_F(Contexts, UnderTheImpersonationGuardTheRoutineActsAsTheService)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the caller is a test user";
    TestSupport::TestAccount account("ctx");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    CommonTesting::TempDir dir;
    ASSERT_TRUE(dir.Make("writers-"));
    const std::string folder = dir.Path() + "/out";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

    std::unique_ptr<CallClient> client =
        Client(Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid))));
    ASSERT_TRUE(client);
    std::u16string where = Common::Utf8ToWide(folder);
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<const std::u16string&>(
        EndToEnd::MethodOf(EndToEnd::kWritersMethod, "Writers"), {where, "folder", 0});
    Common::Error e = client->Call(*request);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    struct stat guarded {}, plain {};
    ASSERT_EQ(::stat((folder + "/guarded").c_str(), &guarded), 0);
    ASSERT_EQ(::stat((folder + "/plain").c_str(), &plain), 0);
    EXPECT_EQ(guarded.st_uid, ::geteuid()) << "under the guard the routine did not act as the service";
    EXPECT_EQ(plain.st_uid, uid) << "outside the guard the routine did not act as the caller";
}

}  // namespace
