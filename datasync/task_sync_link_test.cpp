// The task store's storage over the synchronisation storage of kind 2: records in the
// object-record form, records that the task store's default storage wrote read as they are,
// and a file that is neither refused.
#include "datasync/task_sync_link.h"

#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "datasync/db/testing/queue_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;
namespace MDB = TaskManagement::MDB;

// A packed task as the task store writes it: a packet whose root holds "name".
std::vector<uint8_t> PackedTask(const std::string& text)
{
    std::unique_ptr<Serialization::Serializer> s =
        Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    s->BeginField("name");
    s->Write("Text", Common::Utf8ToWide(text));
    s->EndField("name");
    return s->GetOutput();
}

class TaskObjectStorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("task-sync-storage-")); }
    std::string FileOf(const Common::GUID& id)
    {
        return m_state.Path() + "/storage/TasksStorage/" + Common::WideToUtf8(Common::GuidToWString(id)) + ".dat";
    }
    CommonTesting::StateDir m_state;
};

TEST_F(TaskObjectStorageTest, RecordsOfEitherWriterAreRead)
{
    const Common::GUID legacy = DataSyncTesting::ObjectNumber(1), fresh = DataSyncTesting::ObjectNumber(2);
    const std::vector<uint8_t> old = PackedTask("old"), created = PackedTask("new");
    MDB::CreateFileTaskObjectStorage()->Create(legacy, old);

    boost::shared_ptr<MDB::TaskObjectStorage> storage = CreateTaskObjectStorage(DataSynchronization::DB::CreateSyncStorage(2));
    storage->Create(fresh, created);
    std::vector<uint8_t> data;
    ASSERT_TRUE(storage->Read(legacy, data));
    EXPECT_EQ(data, old) << "the default storage's record as it is";
    ASSERT_TRUE(storage->Read(fresh, data));
    EXPECT_EQ(data, created);
    EXPECT_NE(CommonTesting::ReadFile(FileOf(fresh)).find("<Record>"), std::string::npos);
    EXPECT_EQ(storage->Enumerate().size(), 2u);

    // A change stores the record form; a deletion removes the file.
    storage->Assign(legacy, created);
    EXPECT_NE(CommonTesting::ReadFile(FileOf(legacy)).find("<Record>"), std::string::npos);
    ASSERT_TRUE(storage->Read(legacy, data));
    EXPECT_EQ(data, created);
    storage->Delete(fresh);
    EXPECT_FALSE(storage->Read(fresh, data));
    storage->Delete(fresh);
    EXPECT_EQ(storage->Enumerate(), std::list<Common::GUID>{legacy});
}

TEST_F(TaskObjectStorageTest, AFileOfNeitherFormIsAnError)
{
    const Common::GUID id = DataSyncTesting::ObjectNumber(3);
    MDB::CreateFileTaskObjectStorage()->Create(id, {'j', 'u', 'n', 'k'});
    boost::shared_ptr<MDB::TaskObjectStorage> storage = CreateTaskObjectStorage(DataSynchronization::DB::CreateSyncStorage(2));
    std::vector<uint8_t> data{1};
    EXPECT_NE(CommonTesting::CodeOf([&] { storage->Read(id, data); }), 0u);
    EXPECT_EQ(data, std::vector<uint8_t>{1});
}

}  // namespace
