#include "datasync/db/queue_storage_qrv_impl.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "datasync/db/testing/queue_files.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;
using namespace DataSyncTesting;
using CommonTesting::CodeOf;

class QueueStorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.Make("queue-storage-")); }

    std::unique_ptr<QueueStorageQrvImpl> Open()
    {
        return std::unique_ptr<QueueStorageQrvImpl>(new QueueStorageQrvImpl(m_folder.Folder(), m_folder.Temporary()));
    }
    // Puts a card file of that name into the folder as a writer of the store would.
    void Plant(const std::string& key, const Card& card)
    {
        CommonTesting::WriteFile(m_folder.File(key + ".dat"), QueueStorageQrvImpl::CardPacket(card));
    }

    static std::vector<uint64_t> Ids(const QueueEntryList& entries)
    {
        std::vector<uint64_t> ids;
        for (const QueueEntry& e : entries)
            ids.push_back(e.id);
        return ids;
    }

    QueueFolder m_folder;
};

TEST_F(QueueStorageTest, CardFileByteForByte)
{
    auto storage = Open();
    EXPECT_EQ(storage->GetLastId(), 0u);
    EXPECT_EQ(storage->Count(), 0u);
    const Card card(PERFORM_ASSIGN, Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA"), 4,
                    SharedBlob(new Blob{1, 2, 3}), SharedBlob(new Blob{'p', 'w'}));
    storage->Push(card);
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"1.dat"});

    const std::vector<uint8_t> file = CommonTesting::ReadBytes(m_folder.File("1.dat"));
    EXPECT_EQ(SerializationTesting::Text(file),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n" + SerializationTesting::Crlf(R"(<XML_SERIALIZER>
  <Object>
    <Verb>
      <StatementType>PERFORM_ASSIGN</StatementType>
    </Verb>
    <ObjectID>6B29FC40-CA47-1067-B31D-00DD010662DA</ObjectID>
    <ObjectType>4</ObjectType>
    <Object>
      <shared_ptr>
        <raw_ptr>
          <ptr_mark>1</ptr_mark>
          <ptr_value>AQID</ptr_value>
        </raw_ptr>
      </shared_ptr>
    </Object>
    <Credentials>
      <shared_ptr>
        <raw_ptr>
          <ptr_mark>1</ptr_mark>
          <ptr_value>cHc=</ptr_value>
        </raw_ptr>
      </shared_ptr>
    </Credentials>
  </Object>
</XML_SERIALIZER>
)"));
    EXPECT_EQ(BindingTesting::XPath(file, "string(/XML_SERIALIZER/Object/Credentials//ptr_value)").value, "cHc=");

    // The card and its credentials are the agent's alone.
    struct stat st;
    ASSERT_EQ(::stat(m_folder.File("1.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QueueEntry front = storage->Front();
    EXPECT_EQ(front.id, 1u);
    EXPECT_EQ(front.card, card);
}

TEST_F(QueueStorageTest, ReopenedStorageContinuesAfterTheHighestKey)
{
    Plant("3", MarkedCard(PERFORM_CREATE, 1, 4, "three"));
    Plant("10", MarkedCard(PERFORM_ASSIGN, 2, 4, "ten"));
    auto storage = Open();
    EXPECT_EQ(storage->GetLastId(), 10u);
    EXPECT_EQ(storage->Count(), 2u);
    QueueEntry front = storage->Front();
    EXPECT_EQ(front.id, 3u);
    EXPECT_EQ(MarkOf(front.card), "three");

    storage->Push(MarkedCard(PERFORM_DELETE, 3, 4, "eleven"));
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"10.dat", "11.dat", "3.dat"}));
    // Ascending ids, not the order of the file names.
    EXPECT_EQ(Ids(storage->GetAll()), (std::vector<uint64_t>{3, 10, 11}));

    // Both indexed cards are found after a reopen; the DELETE never is.
    storage.reset();
    storage = Open();
    QueueEntry found;
    ASSERT_TRUE(storage->Find(ObjectNumber(2), 4, found));
    EXPECT_EQ(found.id, 10u);
    EXPECT_EQ(MarkOf(found.card), "ten");
    EXPECT_FALSE(storage->Find(ObjectNumber(3), 4, found));
    EXPECT_FALSE(storage->Find(ObjectNumber(1), 5, found));
}

TEST_F(QueueStorageTest, FilesThatAreNoCardsArePassedOverAndKept)
{
    Plant("2", MarkedCard(PERFORM_CREATE, 1, 4, "two"));
    Plant("abc", MarkedCard(PERFORM_CREATE, 9, 4, "abc"));
    Plant("99999999999999999999", MarkedCard(PERFORM_CREATE, 9, 4, "too large"));
    CommonTesting::WriteFile(m_folder.File("abc"), std::string("not a card"));
    // What a writer killed before its rename leaves behind.
    CommonTesting::WriteFile(m_folder.File(".~0123456789abcdef01234567.tmp"), std::string("<XML_SERIA"));
    // A card that does not parse: cut short.
    const std::vector<uint8_t> whole = QueueStorageQrvImpl::CardPacket(MarkedCard(PERFORM_CREATE, 1, 4, "x"));
    CommonTesting::WriteFile(m_folder.File("7.dat"), std::vector<uint8_t>(whole.begin(), whole.begin() + 100));

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    auto storage = Open();
    EXPECT_EQ(storage->Count(), 1u);
    EXPECT_EQ(Ids(storage->GetAll()), std::vector<uint64_t>{2});
    // The broken card's number stays taken.
    EXPECT_EQ(storage->GetLastId(), 7u);
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0xde0006), 2u);
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0xde0007), 1u);
    QueueEntry found;
    EXPECT_FALSE(storage->Find(ObjectNumber(9), 4, found));

    // Left where they were, but the broken card, set aside under a name no key reads.
    const std::vector<std::string> names = m_folder.Names();
    for (const char* kept : {"2.dat", "abc.dat", "abc", "99999999999999999999.dat", "7.dat.broken"})
        EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;
    EXPECT_EQ(std::find(names.begin(), names.end(), "7.dat"), names.end());

    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "eight"));
    EXPECT_EQ(Ids(storage->GetAll()), (std::vector<uint64_t>{2, 8}));
}

// A card broken while the storage is open (by someone else) is set aside the first time
// it is read, and the next card is handed out instead.
TEST_F(QueueStorageTest, CardBrokenLaterIsSetAsideWhenRead)
{
    auto storage = Open();
    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "one"));
    storage->Push(MarkedCard(PERFORM_CREATE, 2, 4, "two"));
    CommonTesting::WriteFile(m_folder.File("1.dat"), std::string("<XML_SERIALIZER><Obj"));
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    QueueEntry front = storage->Front();
    EXPECT_EQ(front.id, 2u);
    EXPECT_EQ(storage->Count(), 1u);
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, 0xde0007), 1u);
    QueueEntry found;
    EXPECT_FALSE(storage->Find(ObjectNumber(1), 4, found));
    EXPECT_TRUE(Platform::FileExists(m_folder.File("1.dat.broken")));
}

TEST_F(QueueStorageTest, FindGivesTheNewestIndexedCardOfAnObject)
{
    auto storage = Open();
    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "first"));
    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "second"));
    storage->Push(MarkedCard(PERFORM_DELETE, 2, 4, "delete"));
    storage->Push(MarkedCard(PERFORM_RETRIEVE, 3, 4, "retrieve"));
    storage->Push(MarkedCard(PERFORM_ASSIGN, 4, 4, "assign"));
    storage->Push(MarkedCard(PERFORM_CREATE, 4, 4, "create after assign"));
    storage->Push(MarkedCard(PERFORM_CREATE, 5, 4, "create"));
    storage->Push(MarkedCard(PERFORM_ASSIGN, 5, 4, "assign after create"));
    storage->Push(MarkedCard(PERFORM_DELETE, 5, 4, "delete after both"));
    EXPECT_EQ(storage->Count(), 9u);

    struct Case {
        uint32_t object, type;
        bool found;
        uint64_t id;
    };
    const Case cases[] = {
        {1, 4, true, 2},   // both CREATEs stored, the later one found
        {2, 4, false, 0},  // DELETE: stored, counted, never found
        {3, 4, false, 0},  // RETRIEVE likewise
        {4, 4, true, 6},   // the newest whatever the verb: the CREATE
        {5, 4, true, 8},   // and here the ASSIGN; the DELETE is not indexed
        {1, 5, false, 0},  // another type of the same object
    };
    for (int reopened = 0; reopened < 2; ++reopened) {
        for (const Case& c : cases) {
            QueueEntry found;
            EXPECT_EQ(storage->Find(ObjectNumber(c.object), c.type, found), c.found) << c.object;
            if (c.found) {
                EXPECT_EQ(found.id, c.id) << c.object;
                EXPECT_EQ(found.card.ObjectID, ObjectNumber(c.object));
            }
        }
        // The same after a restart, when the index is built from the files.
        storage = Open();
    }
}

TEST_F(QueueStorageTest, ReplaceKeepsTheKeyAndRemoveForgetsIt)
{
    auto storage = Open();
    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "old"));
    storage->Push(MarkedCard(PERFORM_CREATE, 2, 4, "other"));
    const IndexKey key(ObjectNumber(1), 4, PERFORM_CREATE);
    // Verb, object and type come from the key, whatever the new card says.
    storage->Replace(key, MarkedCard(PERFORM_ASSIGN, 7, 9, "new"));
    QueueEntry found;
    ASSERT_TRUE(storage->Find(ObjectNumber(1), 4, found));
    EXPECT_EQ(found.id, 1u);
    EXPECT_EQ(found.card.Verb, PERFORM_CREATE);
    EXPECT_EQ(found.card.ObjectType, 4u);
    EXPECT_EQ(MarkOf(found.card), "new");
    EXPECT_EQ(Open()->Front().card, found.card);

    storage->Remove(key);
    EXPECT_FALSE(storage->Find(ObjectNumber(1), 4, found));
    EXPECT_EQ(Ids(storage->GetAll()), std::vector<uint64_t>{2});
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"2.dat"});
}

TEST_F(QueueStorageTest, ReplaceOrRemoveOfAKeyNotIndexedFails)
{
    auto storage = Open();
    // Without a catalogue text the build's own names the key as well.
    try {
        storage->Remove(IndexKey(ObjectNumber(3), 4, PERFORM_CREATE));
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0xde0005u);
        EXPECT_EQ(e.Text(), u"The file of the card 10000003-2003-3003-0304-05060708090A/4/1 is not in the queue's storage.");
        std::u16string id;
        EXPECT_TRUE(e.GetStringParameter("ObjectID", id));
        EXPECT_EQ(id, u"10000003-2003-3003-0304-05060708090A");
    }
    // A catalogue text gets the key in place of its "{0}".
    const std::u16string pattern = u"Файл карточки с идентификатором {0} не найден в хранилище.";
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{1384, pattern}}).IsSuccess());
    storage->Push(MarkedCard(PERFORM_DELETE, 1, 4, "delete"));
    storage->Push(MarkedCard(PERFORM_ASSIGN, 2, 4, "assign"));
    const IndexKey keys[] = {
        IndexKey(ObjectNumber(1), 4, PERFORM_DELETE),  // stored, not indexed
        IndexKey(ObjectNumber(2), 4, PERFORM_CREATE),  // another verb
        IndexKey(ObjectNumber(3), 4, PERFORM_CREATE),  // nothing at all
    };
    for (const IndexKey& key : keys) {
        for (int remove = 0; remove < 2; ++remove) {
            try {
                if (remove)
                    storage->Remove(key);
                else
                    storage->Replace(key, MarkedCard(PERFORM_ASSIGN, 2, 4, "x"));
                ADD_FAILURE() << "no error";
            } catch (const Common::Error& e) {
                EXPECT_EQ(e.Code(), 0xde0005u);
                EXPECT_EQ(e.Text(), u"Файл карточки с идентификатором " + IndexKeyText(key) + u" не найден в хранилище.");
            }
        }
    }
    EXPECT_EQ(IndexKeyText(keys[0]), u"10000001-2001-3001-0102-030405060708/4/4");
    EXPECT_EQ(storage->Count(), 2u);
    EXPECT_EQ(MarkOf(storage->Front().card), "delete");
}

TEST_F(QueueStorageTest, RemoveUpToDeletesTheLowerIds)
{
    auto storage = Open();
    for (uint32_t i = 1; i <= 7; ++i)
        storage->Push(MarkedCard(PERFORM_CREATE, i, 4, std::to_string(i)));
    storage->RemoveUpTo(5);
    EXPECT_EQ(Ids(storage->GetAll()), (std::vector<uint64_t>{6, 7}));
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"6.dat", "7.dat"}));
    QueueEntry found;
    EXPECT_FALSE(storage->Find(ObjectNumber(5), 4, found));
    EXPECT_TRUE(storage->Find(ObjectNumber(6), 4, found));
    // Ids go on from the highest ever given.
    storage->RemoveUpTo(100);
    EXPECT_EQ(storage->Count(), 0u);
    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "eight"));
    EXPECT_EQ(storage->Front().id, 8u);
}

TEST_F(QueueStorageTest, EmptyStorageFrontIsTheDefaultCard)
{
    auto storage = Open();
    QueueEntry front = storage->Front();
    EXPECT_EQ(front.id, 0u);
    EXPECT_EQ(front.card, Card());
    EXPECT_TRUE(storage->GetAll().empty());
}

// Cards taken stop being indexed when the index is rebuilt after a commit; the rebuild
// makes the newest card of a key its entry, the same whether it is rebuilt from memory or
// from the files.
TEST_F(QueueStorageTest, IndexAfterRemoveUpToMatchesARebuildFromDisk)
{
    auto storage = Open();
    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "taken"));
    storage->Push(MarkedCard(PERFORM_ASSIGN, 2, 4, "taken too"));
    storage->SetTakenId(2);
    storage->Push(MarkedCard(PERFORM_CREATE, 1, 4, "later"));
    storage->Push(MarkedCard(PERFORM_ASSIGN, 2, 4, "a"));
    storage->Push(MarkedCard(PERFORM_ASSIGN, 2, 4, "b"));
    storage->Push(MarkedCard(PERFORM_ASSIGN, 3, 4, "c"));
    storage->RemoveUpTo(2);

    auto reopened = Open();
    for (uint32_t object : {1u, 2u, 3u}) {
        QueueEntry live, disk;
        const bool a = storage->Find(ObjectNumber(object), 4, live);
        const bool b = reopened->Find(ObjectNumber(object), 4, disk);
        EXPECT_EQ(a, b) << object;
        EXPECT_EQ(live.id, disk.id) << object;
        EXPECT_EQ(live.card, disk.card) << object;
    }
    QueueEntry found;
    ASSERT_TRUE(storage->Find(ObjectNumber(1), 4, found));
    EXPECT_EQ(found.id, 3u);
    EXPECT_EQ(MarkOf(found.card), "later");
    ASSERT_TRUE(storage->Find(ObjectNumber(2), 4, found));
    EXPECT_EQ(found.id, 5u);
    EXPECT_EQ(MarkOf(found.card), "b");
}

}  // namespace
