#include "datasync/db/card_maker.h"

#include "binding/testing/xml_query.h"
#include "common/base64.h"
#include "common/file_object.h"
#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;
using CommonTesting::CodeOf;

const Common::GUID kTask = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kOther = Common::Guid::ParseOrThrow("00000001-0002-0003-0405-060708090A0B");

SharedBlob BlobOf(const std::string& text) { return SharedBlob(new Blob(text.begin(), text.end())); }

std::string TextOf(const SharedBlob& blob) { return blob ? std::string(blob->begin(), blob->end()) : "<null>"; }

ObjectValue ValueOf(const std::string& data) { return ObjectValue{BlobOf(data), {}}; }
ObjectValue ProtectedValueOf(const std::string& data, const std::string& credentials)
{
    return ObjectValue{BlobOf(data), Core::Optional<SharedBlob>(BlobOf(credentials))};
}

// A card of the task with the verb, an empty (not null) Object and no Credentials.
void ExpectBareCard(const CardPtr& card, StatementType verb)
{
    ASSERT_TRUE(card);
    EXPECT_EQ(card->Verb, verb);
    EXPECT_EQ(card->ObjectID, kTask);
    EXPECT_EQ(card->ObjectType, 2u);
    ASSERT_TRUE(card->Object);
    EXPECT_TRUE(card->Object->empty());
    EXPECT_FALSE(card->Credentials);
}

// A card maker for deployed tasks (card type 2) over a "TasksStorage" of a fresh state
// directory.
class CardMakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("card-maker-"));
        m_storage = CreateSyncStorage(kTasksStorageKind);
        m_maker.reset(new CardMaker(m_storage, 2));
    }

    std::string FileOf(const Common::GUID& id) const
    {
        return m_state.Path() + "/storage/TasksStorage/" + Common::GuidToString(id) + ".dat";
    }
    std::vector<uint8_t> Stored(const Common::GUID& id) const { return CommonTesting::ReadBytes(FileOf(id)); }
    std::string StoredFlag(const Common::GUID& id) const
    {
        return BindingTesting::XPath(Stored(id), "string(/XML_SERIALIZER/Record/HasProtectedPart)").value;
    }
    std::string StoredData(const Common::GUID& id) const
    {
        std::string base64 =
            BindingTesting::XPath(Stored(id), "string(/XML_SERIALIZER/Record/Data/shared_ptr/raw_ptr/ptr_value)").value;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(Common::Base64Decode(base64, bytes)) << base64;
        return std::string(bytes.begin(), bytes.end());
    }

    CommonTesting::StateDir m_state;
    SyncStoragePtr m_storage;
    std::unique_ptr<CardMaker> m_maker;
};

TEST_F(CardMakerTest, MadeCardHasAnEmptyObjectAndNoCredentials)
{
    for (StatementType verb : {PERFORM_CREATE, PERFORM_ASSIGN, PERFORM_RETRIEVE, PERFORM_DELETE}) {
        ExpectBareCard(m_maker->MakeCard(kTask, verb), verb);
    }
    // Making a card stores nothing.
    EXPECT_FALSE(std::filesystem::exists(FileOf(kTask)));
}

TEST_F(CardMakerTest, CreateCardWithoutCredentials)
{
    ObjectValue value = ValueOf("task one");
    CardPtr card = m_maker->CreateCard(kTask, value);
    EXPECT_EQ(card->Verb, PERFORM_CREATE);
    EXPECT_EQ(card->ObjectID, kTask);
    EXPECT_EQ(card->ObjectType, 2u);
    // The payload is shared, not copied.
    EXPECT_EQ(card->Object, value.Data);
    EXPECT_FALSE(card->Credentials);

    EXPECT_EQ(StoredFlag(kTask), "0");
    EXPECT_EQ(StoredData(kTask), "task one");
}

TEST_F(CardMakerTest, CreateCardWithCredentialsStoresOnlyTheFlag)
{
    const std::string secret = "Secret-Password-1";
    ObjectValue value = ProtectedValueOf("task two", secret);
    CardPtr card = m_maker->CreateCard(kTask, value);
    EXPECT_EQ(card->Object, value.Data);
    EXPECT_EQ(card->Credentials, value.Credentials.Value());
    EXPECT_EQ(TextOf(card->Credentials), secret);

    EXPECT_EQ(StoredFlag(kTask), "1");
    EXPECT_EQ(StoredData(kTask), "task two");
    // The secret is nowhere in the file, neither as it is nor in Base64.
    const std::string file = CommonTesting::ReadFile(FileOf(kTask));
    EXPECT_EQ(file.find(secret), std::string::npos);
    EXPECT_EQ(file.find(Common::Base64Encode(secret)),
              std::string::npos);
    EXPECT_EQ(BindingTesting::XPath(Stored(kTask), "count(/XML_SERIALIZER/Record/*)").value, "2");
}

TEST_F(CardMakerTest, AssignCardReplacesTheStoredObject)
{
    m_maker->CreateCard(kTask, ProtectedValueOf("before", "pw"));
    ObjectValue value = ValueOf("after");
    CardPtr card = m_maker->AssignCard(kTask, value);
    EXPECT_EQ(card->Verb, PERFORM_ASSIGN);
    EXPECT_EQ(card->ObjectID, kTask);
    EXPECT_EQ(card->Object, value.Data);
    EXPECT_FALSE(card->Credentials);
    EXPECT_EQ(StoredFlag(kTask), "0");
    EXPECT_EQ(StoredData(kTask), "after");

    ObjectValue again = ProtectedValueOf("again", "pw2");
    card = m_maker->AssignCard(kTask, again);
    EXPECT_EQ(card->Credentials, again.Credentials.Value());
    EXPECT_EQ(StoredFlag(kTask), "1");
}

TEST_F(CardMakerTest, DeleteCardRemovesTheObject)
{
    m_maker->CreateCard(kTask, ProtectedValueOf("doomed", "pw"));
    m_maker->CreateCard(kOther, ValueOf("stays"));
    ExpectBareCard(m_maker->DeleteCard(kTask), PERFORM_DELETE);
    EXPECT_FALSE(std::filesystem::exists(FileOf(kTask)));
    EXPECT_EQ(CodeOf([&] { m_storage->Objects->Get(kTask); }), Common::FileError::kNotFound);
    EXPECT_EQ(StoredData(kOther), "stays");
}

TEST_F(CardMakerTest, RetrieveCardIsACreationWithoutCredentials)
{
    m_maker->CreateCard(kTask, ProtectedValueOf("stored task", "pw"));
    CardPtr card = m_maker->RetrieveCard(kTask);
    EXPECT_EQ(card->Verb, PERFORM_CREATE);
    EXPECT_EQ(card->ObjectID, kTask);
    EXPECT_EQ(card->ObjectType, 2u);
    EXPECT_EQ(TextOf(card->Object), "stored task");
    EXPECT_FALSE(card->Credentials);
    // Retrieving changes nothing stored.
    EXPECT_EQ(StoredFlag(kTask), "1");
}

// What is not stored cannot be assigned, deleted or retrieved: the storage's error passes,
// no card is made and the storage stays as it was.
TEST_F(CardMakerTest, ChangesOfAnObjectThatIsNotStoredFail)
{
    m_maker->CreateCard(kOther, ValueOf("other"));
    EXPECT_EQ(CodeOf([&] { m_maker->AssignCard(kTask, ValueOf("x")); }), Common::FileError::kNotFound);
    EXPECT_EQ(CodeOf([&] { m_maker->DeleteCard(kTask); }), Common::FileError::kNotFound);
    EXPECT_EQ(CodeOf([&] { m_maker->RetrieveCard(kTask); }), Common::FileError::kNotFound);
    EXPECT_FALSE(std::filesystem::exists(FileOf(kTask)));
    GuidList ids;
    m_storage->Objects->GetIds(ids);
    EXPECT_EQ(ids, GuidList{kOther});
}

}  // namespace
