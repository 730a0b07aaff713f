#include "policy/sources/backup_sources.h"

#include "common/testing/code_of.h"
#include "policy/sources/testing/sample_sources.h"
#include "serialization/object_factory.h"
#include "serialization/testing/packet_text.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace PolicyManagement;
using CommonTesting::CodeOf;
using PolicySourcesTesting::SameSource;
using SerializationTesting::ReadIn;
using SerializationTesting::WriteIn;

class BackupSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        Serialization::ClearObjectFactoriesForTesting();
        RegisterPolicyFactories();
    }
    void TearDown() override { Serialization::ClearObjectFactoriesForTesting(); }

    // The source through the polymorphic frame: written at `flags`, read back at `version`.
    static BackupSourceDataPtr RoundTrip(const BackupSourceDataPtr& source, uint64_t flags)
    {
        const std::string inner = WriteIn([&](Serialization::Serializer& s) { SaveBackupSourceDataPtr(s, source); },
                                          flags);
        BackupSourceDataPtr read;
        ReadIn(inner, flags, [&](Serialization::Deserializer& d) { LoadBackupSourceDataPtr(d, read); });
        return read;
    }

    static uint32_t ReadFrame(const std::string& inner, uint64_t version, BackupSourceDataPtr& read)
    {
        return CodeOf([&] {
            ReadIn(inner, version, [&](Serialization::Deserializer& d) { LoadBackupSourceDataPtr(d, read); });
        });
    }
};

TEST_F(BackupSources, EveryClassReadsBackFieldForFieldThroughTheFrame)
{
    struct Case {
        const char* name;
        BackupSourceDataPtr source;
        uint32_t classId;
        uint32_t kind;
    };
    const Case cases[] = {
        {"disk", PolicySourcesTesting::FilledDiskSource(), 4, 0},
        {"disk default", boost::make_shared<DiskBackupSourceData>(), 4, 0},
        {"centralized disk", PolicySourcesTesting::FilledCentralizedDiskRules(), 6, 1},
        {"file", PolicySourcesTesting::FilledFileSource(), 5, 2},
        {"file empty", boost::make_shared<FileBackupSourceData>(), 5, 2},
        {"centralized file", PolicySourcesTesting::FilledCentralizedFileRules(), 7, 3},
        {"vm with disk", PolicySourcesTesting::VmSource(PolicySourcesTesting::FilledDiskSource()), 9, 6},
        {"vm with rules", PolicySourcesTesting::VmSource(PolicySourcesTesting::FilledCentralizedDiskRules()), 9, 6},
        {"vm without disk", boost::make_shared<VmBackupSourceData>(), 9, 6},
        {"group", PolicySourcesTesting::FilledGroupRules(PolicySourcesTesting::FilledDiskSource()), 10, 7},
        {"group without disk", PolicySourcesTesting::FilledGroupRules(nullptr), 10, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.source->GetClassID(), c.classId);
        EXPECT_EQ(c.source->GetPolicyKind(), c.kind);
        for (uint64_t flags : {0u, 3u}) {
            SCOPED_TRACE(flags);
            BackupSourceDataPtr read = RoundTrip(c.source, flags);
            ASSERT_TRUE(read);
            EXPECT_TRUE(SameSource(*c.source, *read));
        }
    }
}

TEST_F(BackupSources, FactoriesMakeRecordsInTheirDefaultState)
{
    std::unique_ptr<Serialization::Serializable> object = Serialization::CreateObjectByClassID(4);
    auto* disk = dynamic_cast<DiskBackupSourceData*>(object.get());
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->ExcludeVkt);
    EXPECT_FALSE(disk->SectorBySector || disk->ExcludePageFiles || disk->CheckTimeStamp ||
                 disk->MultiVolumeSnapshot || disk->ResetFreeBlocksList);
    EXPECT_EQ(disk->UseVss, 0u);
    EXPECT_EQ(disk->ChunkBlockSize, 0u);
    EXPECT_TRUE(disk->DisksList.empty());
    for (uint32_t id : {5u, 6u, 7u, 9u, 10u}) {
        std::unique_ptr<Serialization::Serializable> made = Serialization::CreateObjectByClassID(id);
        ASSERT_TRUE(made) << id;
        EXPECT_EQ(made->GetClassID(), id);
    }
    EXPECT_FALSE(Serialization::CreateObjectByClassID(8));
}

// The items carry version 3 where the version in force had to change for them, and none
// inside a scope at 3 already; both read as the same record.
TEST_F(BackupSources, HandWrittenDiskSourceReadsAtVersionZeroAndThree)
{
    const std::string item = "<DiskDeviceName>\\Device\\Harddisk0</DiskDeviceName>"
                             "<VolumeDeviceName>C:</VolumeDeviceName><VolumeSize>1099511627776</VolumeSize>";
    const std::string switches = "<source_data_exclude_vkt>0</source_data_exclude_vkt>"
                                 "<source_data_sector_by_sector>1</source_data_sector_by_sector>"
                                 "<source_data_exclude_page_files>1</source_data_exclude_page_files>"
                                 "<source_data_check_time_stamp>0</source_data_check_time_stamp>"
                                 "<source_data_use_vss>2</source_data_use_vss>"
                                 "<source_data_multi_volume_snapshot>1</source_data_multi_volume_snapshot>"
                                 "<source_data_chunk_block_size>65536</source_data_chunk_block_size>"
                                 "<source_data_reset_free_blocks_list>1</source_data_reset_free_blocks_list>";
    struct Case {
        uint64_t version;
        std::string itemOpen;
    };
    for (const Case& c : {Case{0, "<item version=\"3\">"}, Case{3, "<item>"}}) {
        SCOPED_TRACE(c.version);
        const std::string frame = "<shared_ptr><ClassID>4</ClassID><Object><source_data_disks_list><vector>" +
                                  c.itemOpen + item + "</item></vector></source_data_disks_list>" + switches +
                                  "</Object></shared_ptr>";
        BackupSourceDataPtr read;
        ASSERT_EQ(ReadFrame(frame, c.version, read), 0u);
        auto* disk = dynamic_cast<DiskBackupSourceData*>(read.get());
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(disk->DisksList.size(), 1u);
        EXPECT_EQ(disk->DisksList[0].DiskDeviceName, u"\\Device\\Harddisk0");
        EXPECT_EQ(disk->DisksList[0].VolumeDeviceName, u"C:");
        EXPECT_EQ(disk->DisksList[0].VolumeSize, 1099511627776ull);
        EXPECT_FALSE(disk->ExcludeVkt);
        EXPECT_TRUE(disk->SectorBySector);
        EXPECT_TRUE(disk->ExcludePageFiles);
        EXPECT_FALSE(disk->CheckTimeStamp);
        EXPECT_EQ(disk->UseVss, 2u);
        EXPECT_TRUE(disk->MultiVolumeSnapshot);
        EXPECT_EQ(disk->ChunkBlockSize, 65536u);
        EXPECT_TRUE(disk->ResetFreeBlocksList);

        // The writer gives the same text at that flags word.
        const std::string written =
            WriteIn([&](Serialization::Serializer& s) { SaveBackupSourceDataPtr(s, read); }, c.version);
        EXPECT_EQ(written, frame);
    }
}

TEST_F(BackupSources, VmSourceWritesTheKindThenTheDiskSourceFieldsAtTheSameLevel)
{
    auto vm = PolicySourcesTesting::VmSource(PolicySourcesTesting::FilledCentralizedDiskRules());
    const std::string written = WriteIn([&](Serialization::Serializer& s) { vm->Serialize(s); }, 3);
    EXPECT_EQ(written, "<virtual_machine_disk_backup_type>1</virtual_machine_disk_backup_type>"
                       "<centralized_disks_list><vector><item><Rule>disk:*</Rule></item>"
                       "<item><Rule>volume:C</Rule></item></vector></centralized_disks_list>");
    // Without a disk source nothing at all.
    BackupSourceDataPtr empty = boost::make_shared<VmBackupSourceData>();
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveBackupSourceDataPtr(s, empty); }, 3),
              "<shared_ptr><ClassID>9</ClassID><Object/></shared_ptr>");
}

TEST_F(BackupSources, VmSourceWithoutDiskSourceReadsBackInsteadOfFailing)
{
    BackupSourceDataPtr read;
    ASSERT_EQ(ReadFrame("<shared_ptr><ClassID>9</ClassID><Object/></shared_ptr>", 3, read), 0u);
    auto* vm = dynamic_cast<VmBackupSourceData*>(read.get());
    ASSERT_NE(vm, nullptr);
    EXPECT_FALSE(vm->DiskSource);
}

TEST_F(BackupSources, UnknownDiskSourceKindIsAnErrorNotTheEndOfTheRecord)
{
    for (const char* kind : {"2", "5", "x"}) {
        SCOPED_TRACE(kind);
        BackupSourceDataPtr read;
        const std::string frame = std::string("<shared_ptr><ClassID>9</ClassID><Object>"
                                              "<virtual_machine_disk_backup_type>") +
                                  kind +
                                  "</virtual_machine_disk_backup_type>"
                                  "<centralized_disks_list><vector/></centralized_disks_list></Object></shared_ptr>";
        EXPECT_EQ(ReadFrame(frame, 3, read), Serialization::ErrorCode::kNoData);
        EXPECT_FALSE(read);
    }
}

TEST_F(BackupSources, FrameErrors)
{
    struct Case {
        const char* name;
        std::string frame;
        uint32_t code;
    };
    const Case cases[] = {
        {"class 0", "<shared_ptr><ClassID>0</ClassID><Object/></shared_ptr>", Serialization::ErrorCode::kFactoryNotFound},
        {"unregistered class", "<shared_ptr><ClassID>8</ClassID><Object/></shared_ptr>",
         Serialization::ErrorCode::kCreateObjectFailed},
        {"missing field", "<shared_ptr><ClassID>4</ClassID><Object><source_data_disks_list><vector/>"
                          "</source_data_disks_list></Object></shared_ptr>",
         Serialization::ErrorCode::kInconsistentDeserialize},
        {"fields out of order", "<shared_ptr><ClassID>7</ClassID><Object><centralized_disks_list><vector/>"
                                "</centralized_disks_list></Object></shared_ptr>",
         Serialization::ErrorCode::kInconsistentDeserialize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupSourceDataPtr read = boost::make_shared<FileBackupSourceData>();
        EXPECT_EQ(ReadFrame(c.frame, 3, read), c.code);
    }
    BackupSourceDataPtr none = boost::make_shared<FileBackupSourceData>();
    EXPECT_EQ(ReadFrame("<shared_ptr/>", 3, none), 0u);
    EXPECT_FALSE(none);
}

TEST_F(BackupSources, ReadingBeforeRegistrationFailsWithCreateObjectFailed)
{
    Serialization::ClearObjectFactoriesForTesting();
    const std::string frame = WriteIn(
        [&](Serialization::Serializer& s) { SaveBackupSourceDataPtr(s, PolicySourcesTesting::FilledFileSource()); }, 3);
    BackupSourceDataPtr read;
    EXPECT_EQ(ReadFrame(frame, 3, read), Serialization::ErrorCode::kCreateObjectFailed);
    RegisterPolicyFactories();
    RegisterPolicyFactories();  // a second call keeps the first factories
    EXPECT_EQ(ReadFrame(frame, 3, read), 0u);
    EXPECT_TRUE(dynamic_cast<FileBackupSourceData*>(read.get()));
}

TEST_F(BackupSources, ReadingReplacesListContents)
{
    auto target = PolicySourcesTesting::FilledFileSource();
    FileBackupSourceData one;
    one.FilesList.resize(1);
    one.FilesList[0].Path = u"/only";
    const std::string inner = WriteIn([&](Serialization::Serializer& s) { one.Serialize(s); }, 3);
    ReadIn(inner, 3, [&](Serialization::Deserializer& d) { target->Deserialize(d); });
    ASSERT_EQ(target->FilesList.size(), 1u);
    EXPECT_EQ(target->FilesList[0].Path, u"/only");
}

TEST(BackupSourceHelpers, PasswordJoinAndFolder)
{
    Core::Optional<std::u16string> none;
    Core::Optional<std::u16string> set;
    set.Set(u"secret");
    EXPECT_EQ(GetArchivePasswordOrEmpty(none), u"");
    EXPECT_EQ(GetArchivePasswordOrEmpty(set), u"secret");
    EXPECT_EQ(JoinWithHash(u"a", u"b"), u"a#b");
    EXPECT_EQ(JoinWithHash(u"", u""), u"#");
    EXPECT_EQ(GetArchiveFolderGuidText(), u"5DF875A6-40E5-426d-BC03-5FD423EFE442");
}

}  // namespace
