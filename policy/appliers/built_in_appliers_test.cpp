#include "policy/appliers/built_in_appliers.h"
#include "policy/appliers/testing/applier_fixture.h"
#include "policy/appliers/testing/run_counting_task_manager.h"

#include "clients/archive/testing/xml_tree.h"
#include "policy/sources/backup_sources.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>


namespace PolicyManagement {
namespace {

using ApplierTesting::RunCountingTaskManager;

class BuiltInAppliersTest : public ApplierTesting::ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        components.Withdraw(TaskManagement::kTaskManagerId);
        components.Offer<TaskManagement::TaskManager>(TaskManagement::kTaskManagerId, &counting);
    }

    RunCountingTaskManager counting;
};

std::string PacketOf(const TaskManagement::Task& task)
{
    auto* script = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
    if (!script || !script->Parameters())
        return "";
    const auto* p = script->Parameters();
    return ArchiveTesting::CanonicalPacket(std::vector<uint8_t>(p->Data(), p->Data() + p->Size()));
}

TEST_F(BuiltInAppliersTest, EveryBuiltInKindHasItsApplier)
{
    BuiltInAppliers appliers = MakeBuiltInAppliers();
    ASSERT_TRUE(appliers.file && appliers.centralizedFile && appliers.disk && appliers.centralizedDisk);
    const std::pair<PolicyApplier*, uint32_t> kinds[] = {{appliers.disk.get(), 0u},
                                                         {appliers.centralizedDisk.get(), 1u},
                                                         {appliers.file.get(), 2u},
                                                         {appliers.centralizedFile.get(), 3u}};
    for (const auto& kind : kinds) {
        EXPECT_EQ(kind.first->GetSourceKind(), kind.second);
        EXPECT_EQ(kind.first->GetInstanceType(), 1u);
    }
}

TEST_F(BuiltInAppliersTest, FileKindsAreServedByAFreshFileApplierEachTime)
{
    BuiltInAppliers appliers = MakeBuiltInAppliers();
    ASSERT_TRUE(appliers.file && appliers.centralizedFile);
    EXPECT_EQ(appliers.file->GetSourceKind(), 2u);
    EXPECT_EQ(appliers.centralizedFile->GetSourceKind(), 3u);
    EXPECT_EQ(appliers.file->GetInstanceType(), 1u);
    EXPECT_EQ(appliers.centralizedFile->GetInstanceType(), 1u);
    appliers.file->SetComponents(&components);
    appliers.centralizedFile->SetComponents(&components);

    // Two applies of two policies: the second task holds only its own policy's paths.
    const std::u16string paths[] = {u"C:\\First", u"D:\\Second"};
    size_t applied = 0;
    for (const std::u16string& path : paths) {
        auto source = boost::make_shared<FileBackupSourceData>();
        source->FilesList.push_back(SourceFileItem{1, path, 0});
        policy.SourceContent.SourceData = source;
        ASSERT_TRUE(appliers.file->Apply(policy, instanceId).IsSuccess());
        ASSERT_TRUE(counting.WaitForRuns(++applied));
    }
    ASSERT_EQ(counting.deployed.size(), 2u);
    EXPECT_NE(PacketOf(counting.deployed[0]).find("Path = C:\\First\n"), std::string::npos);
    const std::string second = PacketOf(counting.deployed[1]);
    EXPECT_NE(second.find("Path = D:\\Second\n"), std::string::npos);
    EXPECT_EQ(second.find("C:\\First"), std::string::npos) << second;

    // The centralized kind needs the disk manager; its absence is the apply's result.
    components.Withdraw(DiskManagement::kDiskManagerId);
    auto rules = boost::make_shared<CentralizedFileBackupRules>();
    rules->FilesList.push_back(CentralizedFileRule{u"E:\\", u"Data"});
    policy.SourceContent.SourceData = rules;
    EXPECT_EQ(appliers.centralizedFile->Apply(policy, instanceId).Code(), 0xA2000Fu);
    EXPECT_EQ(counting.deployed.size(), 2u);
}

TEST_F(BuiltInAppliersTest, AnApplierThatCannotBeMadeIsTheApplysResult)
{
    BuiltInAppliers appliers = MakeBuiltInAppliers();
    appliers.file->SetComponents(&components);
    SetApplierAccessPointFactory([] { return boost::shared_ptr<Binding::AccessPoint>(); });
    EXPECT_EQ(appliers.file->Apply(policy, instanceId).Code(), 0xA2001Fu);
    EXPECT_TRUE(counting.deployed.empty());
}

}  // namespace
}  // namespace PolicyManagement
