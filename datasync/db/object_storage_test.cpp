#include "datasync/db/object_storage.h"

#include "binding/testing/xml_query.h"
#include "common/file_object.h"
#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "datasync/sync_error.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;
using CommonTesting::CodeOf;

const Common::GUID kFirst = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kSecond = Common::Guid::ParseOrThrow("00000001-0002-0003-0405-060708090A0B");
const Common::GUID kThird = Common::Guid::ParseOrThrow("F0000000-0000-0000-0000-0000000000FF");

SharedBlob BlobOf(std::vector<uint8_t> bytes) { return SharedBlob(new Blob(std::move(bytes))); }

ObjectRecord RecordOf(bool protectedPart, std::vector<uint8_t> data)
{
    ObjectRecord r;
    r.HasProtectedPart = protectedPart;
    r.Data = BlobOf(std::move(data));
    return r;
}

bool SameRecord(const ObjectRecord& a, const ObjectRecord& b)
{
    if (a.HasProtectedPart != b.HasProtectedPart || !a.Data != !b.Data)
        return false;
    return !a.Data || *a.Data == *b.Data;
}

std::vector<std::string> Sorted(const GuidList& ids)
{
    std::vector<std::string> texts;
    for (const Common::GUID& id : ids)
        texts.push_back(Common::GuidToString(id));
    std::sort(texts.begin(), texts.end());
    return texts;
}

class ObjectStorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("object-storage-")); }

    std::string Folder() const { return m_state.Path() + "/storage/TasksStorage"; }
    std::string FileOf(const Common::GUID& id) const { return Folder() + "/" + Common::GuidToString(id) + ".dat"; }

    CommonTesting::StateDir m_state;
};

// The record file laid out by hand: the flag beside the data, the data in Base64.
TEST_F(ObjectStorageTest, RecordFileByteForByte)
{
    FileObjectStorage storage(kTasksStorageKind, u"TasksStorage");
    EXPECT_EQ(storage.GetKind(), 2u);
    storage.Insert(kFirst, RecordOf(true, {1, 2, 3}));

    const std::vector<uint8_t> file = CommonTesting::ReadBytes(FileOf(kFirst));
    const std::string expected = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n" +
                                 SerializationTesting::Crlf(R"(<XML_SERIALIZER>
  <Record>
    <HasProtectedPart>1</HasProtectedPart>
    <Data>
      <shared_ptr>
        <raw_ptr>
          <ptr_mark>1</ptr_mark>
          <ptr_value>AQID</ptr_value>
        </raw_ptr>
      </shared_ptr>
    </Data>
  </Record>
</XML_SERIALIZER>
)");
    EXPECT_EQ(SerializationTesting::Text(file), expected);
    EXPECT_EQ(BindingTesting::XPath(file, "string(/XML_SERIALIZER/Record/HasProtectedPart)").value, "1");
    EXPECT_EQ(BindingTesting::XPath(file, "string(/XML_SERIALIZER/Record/Data/shared_ptr/raw_ptr/ptr_value)").value,
              "AQID");
    EXPECT_EQ(CommonTesting::ModeOf(FileOf(kFirst)) & 0777, 0600u);

    // A null Data travels as the null pointer and reads back null.
    ObjectRecord empty;
    storage.Insert(kSecond, empty);
    const std::vector<uint8_t> nullFile = CommonTesting::ReadBytes(FileOf(kSecond));
    EXPECT_EQ(BindingTesting::XPath(nullFile, "string(/XML_SERIALIZER/Record/HasProtectedPart)").value, "0");
    EXPECT_EQ(BindingTesting::XPath(nullFile, "string(//ptr_mark)").value, "0");
    EXPECT_EQ(BindingTesting::XPath(nullFile, "count(//ptr_value)").value, "0");
    ObjectRecord back = storage.Get(kSecond);
    EXPECT_FALSE(back.HasProtectedPart);
    EXPECT_FALSE(back.Data);
}

TEST_F(ObjectStorageTest, RecordsAreKeptByGuidAcrossReopening)
{
    {
        FileObjectStorage storage(kTasksStorageKind, u"TasksStorage");
        storage.Insert(kFirst, RecordOf(false, {1}));
        storage.Insert(kSecond, RecordOf(true, {2}));
        storage.Insert(kThird, RecordOf(false, {3}));
        // Insert and Update both replace.
        storage.Update(kSecond, RecordOf(false, {2, 2}));
        storage.Insert(kThird, RecordOf(true, {3, 3}));
        storage.Remove(kFirst);
        // Removing what is not stored is fine.
        storage.Remove(kFirst);
    }
    FileObjectStorage storage(kTasksStorageKind, u"TasksStorage");
    GuidList ids;
    storage.GetIds(ids);
    EXPECT_EQ(Sorted(ids), (std::vector<std::string>{"00000001-0002-0003-0405-060708090A0B",
                                                     "F0000000-0000-0000-0000-0000000000FF"}));
    EXPECT_TRUE(SameRecord(storage.Get(kSecond), RecordOf(false, {2, 2})));
    EXPECT_TRUE(SameRecord(storage.Get(kThird), RecordOf(true, {3, 3})));

    // GetAll gives the records in the order of GetIds, and appends.
    ObjectRecordList all{RecordOf(false, {9})};
    storage.GetAll(all);
    ASSERT_EQ(all.size(), 3u);
    auto it = all.begin();
    EXPECT_TRUE(SameRecord(*it++, RecordOf(false, {9})));
    for (const Common::GUID& id : ids)
        EXPECT_TRUE(SameRecord(*it++, storage.Get(id)));

    EXPECT_EQ(CodeOf([&] { storage.Get(kFirst); }), Common::FileError::kNotFound);
}

// Files in the folder that are no object of the storage: names that are not the GUID text
// (lower case reads as a GUID but would never be found by it) are passed over and left.
TEST_F(ObjectStorageTest, KeysThatAreNoGuidTextArePassedOver)
{
    FileObjectStorage storage(kTasksStorageKind, u"TasksStorage");
    storage.Insert(kFirst, RecordOf(false, {1}));
    const std::string lower = Folder() + "/6b29fc40-ca47-1067-b31d-00dd010662db.dat";
    const std::string other = Folder() + "/notes.dat";
    CommonTesting::WriteFile(lower, CommonTesting::ReadFile(FileOf(kFirst)));
    CommonTesting::WriteFile(other, std::string("x"));

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    GuidList ids;
    storage.GetIds(ids);
    EXPECT_EQ(Sorted(ids), std::vector<std::string>{"6B29FC40-CA47-1067-B31D-00DD010662DA"});
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, Common::FileError::kCorrupt), 2u);
    ObjectRecordList all;
    storage.GetAll(all);
    EXPECT_EQ(all.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(lower));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(ObjectStorageTest, ABrokenRecordIsAnErrorThatNamesItsKey)
{
    FileObjectStorage storage(kTasksStorageKind, u"TasksStorage");
    storage.Insert(kFirst, RecordOf(false, {1}));
    const std::string good = CommonTesting::ReadFile(FileOf(kFirst));
    const std::string cases[] = {
        "",                                   // empty
        good.substr(0, good.size() / 2),      // cut off
        "\xEF\xBB\xBF<XML_SERIALIZER/>",      // no Record
        "<XML_SERIALIZER><Record><Data/></Record></XML_SERIALIZER>",  // no flag
        "<XML_SERIALIZER><Record><HasProtectedPart>1</HasProtectedPart></Record></XML_SERIALIZER>",
    };
    for (const std::string& bytes : cases) {
        CommonTesting::WriteFile(FileOf(kFirst), bytes);
        try {
            storage.Get(kFirst);
            ADD_FAILURE() << "read: " << bytes;
        } catch (const Common::Error& e) {
            std::u16string key;
            EXPECT_TRUE(e.GetStringParameter("key", key)) << bytes;
            EXPECT_EQ(key, u"6B29FC40-CA47-1067-B31D-00DD010662DA");
        }
        // The file is left for a person to look at.
        EXPECT_EQ(CommonTesting::ReadFile(FileOf(kFirst)), bytes);
    }
}

TEST_F(ObjectStorageTest, TheTaskManagersStorageIsMadeOncePerProcess)
{
    SyncStoragePtr first = GetSyncStorage(kTasksStorageKind);
    ASSERT_TRUE(first);
    EXPECT_EQ(GetSyncStorage(kTasksStorageKind), first);
    EXPECT_FALSE(first->Attachment);
    auto* objects = dynamic_cast<FileObjectStorage*>(first->Objects.get());
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->GetKind(), 2u);
    objects->Insert(kFirst, RecordOf(false, {7}));
    EXPECT_TRUE(std::filesystem::exists(FileOf(kFirst)));

    // A new storage is a new object over the same files.
    SyncStoragePtr fresh = CreateSyncStorage(kTasksStorageKind);
    EXPECT_NE(fresh, first);
    EXPECT_TRUE(SameRecord(fresh->Objects->Get(kFirst), RecordOf(false, {7})));
}

TEST_F(ObjectStorageTest, OtherKindsAreRefused)
{
    for (uint32_t kind : {0u, 1u, 3u, 0xFFFFFFFFu}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                GetSyncStorage(kind);
                ADD_FAILURE() << kind;
            } catch (const Common::Error& e) {
                EXPECT_EQ(e.Code(), ErrorCode::kUnknownStorageKind);
                int64_t named = -1;
                EXPECT_TRUE(e.GetIntParameter("kind", named));
                EXPECT_EQ(named, static_cast<int64_t>(kind));
            }
        }
        EXPECT_EQ(CodeOf([&] { CreateSyncStorage(kind); }), ErrorCode::kUnknownStorageKind);
    }
    EXPECT_FALSE(std::filesystem::exists(m_state.Path() + "/storage"));
}

}  // namespace
