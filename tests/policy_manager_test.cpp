// Component 162 through the real host, served by the call test module's recording policy
// manager through the policy manager's method switch: the method numbers reach the right
// operations with the arguments under their exact wire names, the replies' "result" fields
// are read back by a client in their order, a policy with a source description and a
// conversion crosses the socket whole, and unknown method numbers are refused.
#include "common/text.h"
#include "policy/binding/policy_manager.h"
#include "policy/sources/backup_sources.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace PolicyManagement;
using Binding::Detail::MakeRequest;
using EndToEnd::CallClient;
using EndToEnd::CallHost;

const Common::GUID kPolicy = Common::Guid::ParseOrThrow("11111111-2222-3333-4444-555555555555");
const Common::GUID kInstance = Common::Guid::ParseOrThrow("66666666-7777-8888-9999-aaaaaaaaaaaa");
const Common::GUID kAdded = Common::Guid::ParseOrThrow("99999999-0000-0000-0000-000000000001");

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    Binding::Detail::MethodDescriptor d(kPolicyManagerId, number, kPolicyManagerName, name, 3, 1);
    d.SelectedVersion = 3;
    return d;
}

Policy Deployed()
{
    // The module registers the source classes at start-up; this process reads the replies.
    PolicyManagement::RegisterPolicyFactories();
    Policy p;
    p.ID = kPolicy;
    p.Name = u"Nightly";
    p.BackupScheme.Params = boost::make_shared<BackupSchemeParams>();
    p.BackupScheme.Params->NumberOfSets = 6;
    auto files = boost::make_shared<FileBackupSourceData>();
    files->FilesList.resize(1);
    files->FilesList[0].Path = u"/srv/data";
    p.SourceContent.SourceData = files;
    ConversionToVM conversion;
    conversion.CpuCount.Set(2);
    p.ConversionToVM.Set(conversion);
    p.Owner.Name = u"root";
    return p;
}

class PolicyManagerCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        Common::Error why;
        m_client = CallClient::OverLocalPipe(why);
        ASSERT_TRUE(m_client) << Describe(why);
    }
    void TearDown() override
    {
        m_client.reset();
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    Common::Error Call(Binding::Request& request) { return m_client->Call(request); }

    CallHost m_host;
    bool m_started = false;
    std::unique_ptr<CallClient> m_client;
};

TEST_F(PolicyManagerCalls, MethodTableArgumentsAndReplies)
{
    const Policy deployed = Deployed();
    auto ok = [](const Common::Error& e) { return e.IsSuccess() ? std::string() : Describe(e); };
    auto removeRequest = MakeRequest<const Common::GUID&>(Method(4, "Remove"), {kPolicy, "policyId", 0});
    EXPECT_EQ(ok(Call(*removeRequest)), "");
    // Method 4 reads "policyId" only: under "policyID" the operation gets the zero GUID.
    auto misspelt = MakeRequest<const Common::GUID&>(Method(4, "Remove"), {kPolicy, "policyID", 0});
    EXPECT_EQ(ok(Call(*misspelt)), "");
    auto apply = MakeRequest<const Common::GUID&, const Common::GUID&>(Method(5, "Apply"), {kPolicy, "policyID", 0},
                                                                       {kInstance, "instanceID", 0});
    EXPECT_EQ(ok(Call(*apply)), "");
    auto revoke = MakeRequest<const Common::GUID&, const Common::GUID&>(Method(6, "Revoke"), {kPolicy, "policyID", 0},
                                                                        {kInstance, "instanceID", 0});
    EXPECT_EQ(ok(Call(*revoke)), "");
    auto deploy = MakeRequest<const Policy&>(Method(3, "Deploy"), {deployed, "policy", 0});
    EXPECT_EQ(ok(Call(*deploy)), "");
    // Without "policy" the request fails with the reader's error and the operation is not
    // called: no default policy is deployed.
    auto empty = MakeRequest<const Common::GUID&>(Method(3, "Deploy"), {kPolicy, "other", 0});
    const Common::Error refused = Call(*empty);
    EXPECT_EQ(refused.Code(), 0xB90001u) << Describe(refused);
    EXPECT_EQ(refused.Reason().Code(), 0x9C0002u) << Describe(refused);
    auto update = MakeRequest<const Policy&>(Method(7, "Update"), {deployed, "policy", 0});
    EXPECT_EQ(ok(Call(*update)), "");

    // GetIDs: its out-argument starts with what the request carried; the reply's first
    // "result" is the error, the second the list.
    GuidList ids{kInstance};
    auto getIds = MakeRequest<GuidList&>(Method(1, "GetIDs"), {ids, "result", 0});
    EXPECT_EQ(ok(Call(*getIds)), "");
    EXPECT_EQ(ids, (GuidList{kInstance, kAdded}));

    // GetList: the policies deployed and updated, whole.
    PolicyList policies;
    const GuidList asked{kPolicy};
    auto getList = MakeRequest<const GuidList&, PolicyList&>(Method(2, "GetList"), {asked, "ids", 0},
                                                              {policies, "result", 0});
    EXPECT_EQ(ok(Call(*getList)), "");
    ASSERT_EQ(policies.size(), 2u);
    const Policy& first = policies.front();
    EXPECT_EQ(first.ID, kPolicy);
    EXPECT_EQ(first.Name, u"Nightly");
    ASSERT_TRUE(first.BackupScheme.Params);
    EXPECT_EQ(first.BackupScheme.Params->NumberOfSets, 6u);
    const auto* source = dynamic_cast<const FileBackupSourceData*>(first.SourceContent.SourceData.get());
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->FilesList.size(), 1u);
    EXPECT_EQ(source->FilesList[0].Path, u"/srv/data");
    EXPECT_EQ(first.SourceContent.SourceData->GetPolicyKind(), FileBackupSourceData::kKind);
    ASSERT_TRUE(first.ConversionToVM.HasValue());
    EXPECT_EQ(first.ConversionToVM.Value().CpuCount.Value(), 2u);
    EXPECT_EQ(first.Owner.Name, u"root");
    EXPECT_EQ(std::next(policies.begin())->ID, kPolicy);

    // GetInstanceList: the record of every call, as a "vector" of plans.
    InstancePolicyInfoVector calls;
    auto getInstances = MakeRequest<InstancePolicyInfoVector&>(Method(8, "GetInstanceList"), {calls, "result", 0});
    EXPECT_EQ(ok(Call(*getInstances)), "");
    struct Seen {
        uint32_t operation;
        Common::GUID policy;
        Common::GUID instance;
    };
    const std::vector<Seen> expected = {
        {6, kPolicy, Common::GUID()},  {6, Common::GUID(), Common::GUID()}, {4, kPolicy, kInstance},
        {5, kPolicy, kInstance},       {3, kPolicy, Common::GUID()},        {7, kPolicy, Common::GUID()},
        {1, Common::GUID(), Common::GUID()}, {2, kPolicy, Common::GUID()},
    };
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].Status, expected[i].operation) << i;
        EXPECT_EQ(calls[i].Policy, expected[i].policy) << i;
        EXPECT_EQ(calls[i].Instance, expected[i].instance) << i;
    }
}

TEST_F(PolicyManagerCalls, MethodNumbersOutsideTheTableFail)
{
    // The dispatcher asks the component's information before the stub: a number without a
    // method entry (0xB9000C) is refused as a failed request (0xB90001).
    for (uint32_t number : {0u, 9u}) {
        auto request = MakeRequest<const Common::GUID&>(Method(number, "Nothing"), {kPolicy, "policyId", 0});
        const Common::Error e = Call(*request);
        EXPECT_EQ(e.Code(), 0xB90001u) << number << ": " << Describe(e);
        EXPECT_EQ(e.Reason().Code(), 0xB9000Cu) << number;
    }
    // The component still serves.
    GuidList ids;
    auto getIds = MakeRequest<GuidList&>(Method(1, "GetIDs"), {ids, "result", 0});
    EXPECT_TRUE(Call(*getIds).IsSuccess());
    EXPECT_EQ(ids, GuidList{kAdded});
}

}  // namespace
