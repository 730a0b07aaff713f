// The instance database against the real record store in a temporary state directory and
// a recording sync site: the stored fields, the cards of each change, the changes that must
// not happen, and the incoming instance cards.
#include "machine/instance_db_module.h"

#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "machine/testing/recording_site.h"
#include "serialization/db/zuldb.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

namespace {

using namespace InstanceManagement;
using DataSynchronization::Card;
using MachineTesting::Components;
using MachineTesting::RecordingSite;

// The number goes into Data1 and a fixed mark into the last byte, so Id(1) prints as
// 00000001-0000-0000-0000-00000000005A. Data1 gives the number back, which EnumeratedCards uses to
// rebuild the instance behind a card.
Common::GUID Id(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x5a;
    return g;
}

// Each number gives an instance that differs in ID, type and path: 1 gives type 1 and "vol\b", 2
// gives type 2 and "vol\c". The key "k" is entered twice so that a round trip has a duplicate key
// to keep. The null provider is the default because InstanceManagerImpl::Add stores its instances
// with that one.
OwnedInstance Owned(uint32_t n, const Common::GUID& provider = Common::GUID())
{
    OwnedInstance i;
    i.ID = Id(n);
    i.Type = n;
    i.HostID = Id(0x4057);
    i.FullPath = u"vol\\" + std::u16string(1, char16_t(u'a' + n % 26));
    i.Parameters.emplace(u"k", u"2");
    i.Parameters.emplace(u"k", u"1");
    i.NextBackupTime.Trigger = TaskManagement::NextStartTrigger::kNotScheduled;
    i.ProviderID = provider;
    return i;
}

// Keeps a copy of each card that EnumerateCards publishes, apart from the cards that changes send
// to the site.
class CardSink : public DataSynchronization::CardPublisher {
public:
    void Publish(const Card& card) override { cards.push_back(card); }
    std::vector<Card> cards;
};

// Each test works on its own state directory and its own recording site. A module made here must
// be destroyed before the fixture, because its card handler unpublishes itself from m_site on
// destruction; the tests keep it in a local pointer for that reason.
class InstanceStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("instances-"));
        // Must be in place before Make(), since the module looks the site up in its constructor
        // and throws when there is none.
        m_components.components[DataSynchronization::kSyncSiteComponent] = &m_site;
    }
    std::unique_ptr<Managed::DBModule> Make()
    {
        return std::unique_ptr<Managed::DBModule>(new Managed::DBModule(u"Instances", &m_components));
    }
    // The stored record of an ID, read straight from the store.
    boost::shared_ptr<ZULDB::Recordset> Stored(Managed::DBModule& db, const Common::GUID& id)
    {
        // Goes round ReadRecord, so a test can see fields that ReadRecord would skip, such as a
        // time left over from an earlier kind.
        return db.OpenOrThrow(db.Query({id}), ZULDB::kModeReadOnly);
    }
    // Copied under the site's lock, so the caller can look through the cards without holding it.
    std::vector<Card> Cards()
    {
        std::lock_guard<std::mutex> hold(m_site.lock);
        return m_site.cards;
    }

    CommonTesting::StateDir m_state;
    Components m_components;
    RecordingSite m_site;
};

TEST_F(InstanceStore, OpeningStrings)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    // Without IDs there is no bracket part, and the string names the whole storage. Load has to
    // treat an empty ID list separately for this reason.
    EXPECT_EQ(db->Query(), u"Instance;Instances");
    EXPECT_EQ(db->Query({Id(1)}), u"Instance;Instances[00000001-0000-0000-0000-00000000005A]");
    EXPECT_EQ(db->Query({Id(1), Id(2)}),
              u"Instance;Instances[00000001-0000-0000-0000-00000000005A,00000002-0000-0000-0000-00000000005A]");
}

TEST_F(InstanceStore, NextBackupTimeByKind)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    OwnedInstance waits = Owned(1);
    waits.NextBackupTime.Trigger = TaskManagement::NextStartTrigger::kWaitsForEvent;
    db->Add(waits);
    // The time is written for kind 3 alone, so a record that never had that kind has no such
    // field.
    EXPECT_TRUE(Stored(*db, waits.ID)->IsFieldEmpty("NextBackupStartTime"));
    EXPECT_EQ(db->Load({waits.ID}), OwnedInstanceList{waits});

    OwnedInstance at = Owned(2);
    at.NextBackupTime.Trigger = TaskManagement::NextStartTrigger::kAtTime;
    at.NextBackupTime.Time.Set(1800000000);
    db->Add(at);
    EXPECT_EQ(db->Load({at.ID}), OwnedInstanceList{at});

    // Kind 1 afterwards leaves the old time in the record, unread.
    OwnedInstance later = at;
    later.NextBackupTime.Trigger = TaskManagement::NextStartTrigger::kNotScheduled;
    later.NextBackupTime.Time.Reset();
    ASSERT_TRUE(db->Update(later));
    // A reader that took the time without looking at the kind would hand back 1800000000 here,
    // where the loaded instance must have a null time.
    EXPECT_EQ(Stored(*db, at.ID)->GetInt64("NextBackupStartTime"), 1800000000);
    const OwnedInstanceList back = db->Load({at.ID});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front().NextBackupTime.Trigger, 1u);
    EXPECT_TRUE(back.front().NextBackupTime.Time.IsNull());
}

// The record file as an independent reader sees it: well-formed, the fields in their order,
// the parameters a packet of their own.
TEST_F(InstanceStore, RecordFileReadsWithXmllint)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    OwnedInstance i = Owned(1, Id(0x900));
    i.NextBackupTime.Trigger = TaskManagement::NextStartTrigger::kAtTime;
    // A negative time shows that the field is written as a signed number: the file must hold -1,
    // not a large unsigned value.
    i.NextBackupTime.Time.Set(-1);
    db->Add(i);
    // The storage name is the directory and the text of the ID is the file name, so one record is
    // one file.
    const std::string file = m_state.Path() + "/db/vornite_zul/Instances/00000001-0000-0000-0000-00000000005A.xml";
    // Needs xmllint on the path; a missing tool gives a non-zero result and fails the test just as
    // malformed XML does.
    ASSERT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    const char* const fields[] = {"<Instance ID=\"00000001-0000-0000-0000-00000000005A\">",
                                  "<Type type=\"u32\">1<",
                                  "<HostID ",
                                  "<FullPath ",
                                  "<LastBackup type=\"i64\">0<",
                                  "<BackupStatus ",
                                  "<NextBackupStartTrigger type=\"u32\">3<",
                                  "<NextBackupStartTime type=\"i64\">-1<",
                                  "<ProviderID type=\"guid\">00000900-",
                                  "<InstanceParameters type=\"blob\">"};
    for (const char* field : fields) {
        // Each search starts where the previous field was found, so a field that is present but
        // out of order fails as well as a missing one.
        const size_t next = text.find(field, at);
        ASSERT_NE(next, std::string::npos) << field << " after " << at << " in " << text;
        at = next;
    }
    const std::vector<uint8_t> packed = Stored(*db, i.ID)->GetBlob("InstanceParameters");
    const std::string packet(packed.begin(), packed.end());
    // The blob begins with a UTF-8 byte order mark, as a card object does: it is a complete packet
    // and not a fragment of the record.
    EXPECT_EQ(packet.compare(0, 3, "\xEF\xBB\xBF"), 0) << packet;
    EXPECT_NE(packet.find("<Parameters>"), std::string::npos) << packet;
    EXPECT_EQ(UnpackParameters(packed), i.Parameters);
}

TEST_F(InstanceStore, UpdateKeepsTheStoredProvider)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    db->Add(Owned(1, Id(0x900)));
    // Assigning to an Instance cuts the provider off, so Update has no provider to write and must
    // leave the stored one alone.
    Instance changed = Owned(1);
    changed.FullPath = u"moved";
    changed.LastBackup = -5;
    ASSERT_TRUE(db->Update(changed));
    const OwnedInstanceList back = db->GetAll();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front(), OwnedInstance(changed, Id(0x900)));
    EXPECT_EQ(db->GetByProvider(Id(0x900)).size(), 1u);
    // Had Update reset the provider to null, the instance would turn up in this list.
    EXPECT_TRUE(db->GetByProvider(Common::GUID()).empty());
}

TEST_F(InstanceStore, ProvidersAndLists)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    db->Add(Owned(1));
    db->Add(Owned(2, Id(0x900)));
    db->Add(Owned(3));
    EXPECT_EQ(db->GetIDs().size(), 3u);
    EXPECT_TRUE(db->GetByProvider(Id(0x901)).empty());
    // The null GUID is matched like any other provider: it selects instances 1 and 3, which have
    // no provider, and does not mean "all".
    const OwnedInstanceList clients = db->GetByProvider(Common::GUID());
    ASSERT_EQ(clients.size(), 2u);
    for (const OwnedInstance& i : clients)
        EXPECT_NE(i.ID, Id(2));
    // An empty list must give no instances. Passed on to Query it would name the whole storage and
    // return all three.
    EXPECT_TRUE(db->Load({}).empty());
    // Id(77) is not stored and is left out without an error, so a caller finds missing IDs by
    // comparing the result with its request.
    EXPECT_EQ(db->Load({Id(2), Id(77)}), OwnedInstanceList{Owned(2, Id(0x900))});
    // Instance 2 was stored with provider 0x900, yet equals an Owned(2) without one, because the
    // conversion keeps only the Instance part.
    EXPECT_EQ(Managed::DBModule::ToInstanceList(db->Load({Id(2)})), InstanceList{Owned(2)});
}

TEST_F(InstanceStore, AddCardCarriesTheRecordWithoutVersionMarksOrProvider)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    OwnedInstance i = Owned(1, Id(0x900));
    // The parameter key has the name of a record field on purpose. It must come out as an item of
    // the multimap and leave the HostID element untouched.
    i.Parameters = {{u"HostID", u"x"}};
    db->Add(i);
    const std::vector<Card> cards = Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].Verb, DataSynchronization::PERFORM_CREATE);
    EXPECT_EQ(cards[0].ObjectType, 7u);
    EXPECT_EQ(cards[0].ObjectID, i.ID);
    EXPECT_FALSE(cards[0].Credentials);
    ASSERT_TRUE(cards[0].Object);
    // The whole text is compared, so a change in field order, nesting or number format fails here.
    // The record element "name" has no version attribute while the nested NextBackupTime has one,
    // and a null time is written as is_null 1 instead of being dropped.
    const std::string expected = SerializationTesting::Crlf(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<XML_SERIALIZER>\n"
        "  <name>\n"
        "    <ID>00000001-0000-0000-0000-00000000005A</ID>\n"
        "    <Type>1</Type>\n"
        "    <HostID>00004057-0000-0000-0000-00000000005A</HostID>\n"
        "    <FullPath>vol\\b</FullPath>\n"
        "    <Parameters>\n"
        "      <multimap>\n"
        "        <item>\n"
        "          <first>HostID</first>\n"
        "          <second>x</second>\n"
        "        </item>\n"
        "      </multimap>\n"
        "    </Parameters>\n"
        "    <LastBackup>0</LastBackup>\n"
        "    <BackupStatus>0</BackupStatus>\n"
        "    <NextBackupTime version=\"3\">\n"
        "      <Trigger>1</Trigger>\n"
        "      <Time>\n"
        "        <optional_type>\n"
        "          <is_null>1</is_null>\n"
        "        </optional_type>\n"
        "      </Time>\n"
        "    </NextBackupTime>\n"
        "  </name>\n"
        "</XML_SERIALIZER>\n");
    EXPECT_EQ(SerializationTesting::Text(*cards[0].Object), expected);
    EXPECT_EQ(MDB::InstanceCardHandler::UnpackCardInstance(cards[0].Object), Instance(i));
}

TEST_F(InstanceStore, RemoveCardHasNoObject)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    db->Add(Owned(1));
    ASSERT_TRUE(db->Remove(Id(1)));
    const std::vector<Card> cards = Cards();
    ASSERT_EQ(cards.size(), 2u);
    // The expected card is built without an object, so the comparison also proves that the removal
    // sends just the ID. Card 0 is the one from Add.
    EXPECT_EQ(cards[1], Card(DataSynchronization::PERFORM_DELETE, Id(1), 7));
    EXPECT_TRUE(db->GetIDs().empty());
}

TEST_F(InstanceStore, UnknownIdsChangeNothingAndSendNothing)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    db->Add(Owned(1));
    EXPECT_FALSE(db->Update(Owned(2)));
    EXPECT_FALSE(db->Remove(Id(2)));
    EXPECT_FALSE(db->SetLastBackup(Id(2), 99));
    // The single card comes from Add; the three calls that returned false have sent none.
    EXPECT_EQ(Cards().size(), 1u);
    EXPECT_EQ(db->GetAll(), OwnedInstanceList{Owned(1)});
}

TEST_F(InstanceStore, RefusedAdds)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    db->Add(Owned(1));
    OwnedInstance again = Owned(1);
    again.FullPath = u"other";
    try {
        db->Add(again);
        ADD_FAILURE() << "a second Add of the ID";
    } catch (const Common::Error& e) {
        // The duplicate ID is refused by the store itself, whereas the null ID below is stopped by
        // the module's own check.
        EXPECT_EQ(e.Code(), ZULDB::ErrorCode::kKeyViolation);
    }
    OwnedInstance empty = Owned(2);
    empty.ID = Common::GUID();
    try {
        db->Add(empty);
        ADD_FAILURE() << "an Add of the null ID";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 1u);
        EXPECT_EQ(e.NarrowText(), "Instance ID is empty.");
    }
    EXPECT_EQ(db->GetAll(), OwnedInstanceList{Owned(1)});
    // Both refusals come before a card is sent, so the site does not hear of an instance that was
    // not stored.
    EXPECT_EQ(Cards().size(), 1u);
}

TEST_F(InstanceStore, SetLastBackupSendsTheWholeStoredInstance)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    db->Add(Owned(1, Id(0x900)));
    ASSERT_TRUE(db->SetLastBackup(Id(1), 1750000000));
    const std::vector<Card> cards = Cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].Verb, DataSynchronization::PERFORM_ASSIGN);
    Instance expected = Owned(1);
    expected.LastBackup = 1750000000;
    // One field was changed, but the card carries the full instance as stored, path and parameters
    // included.
    EXPECT_EQ(MDB::InstanceCardHandler::UnpackCardInstance(cards[1].Object), expected);
    EXPECT_EQ(db->GetAll(), OwnedInstanceList{OwnedInstance(expected, Id(0x900))});
}

TEST_F(InstanceStore, RefusedCardIsLoggedAndTheChangeStands)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    // Stays in force for all three changes below. The code 0x42 lets the sink count these refusals
    // apart from other log lines, and 3 means one per change.
    m_site.refuseCard = Common::Error(1, 0x42);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    EXPECT_NO_THROW(db->Add(Owned(1)));
    EXPECT_NO_THROW(db->Update(Owned(1)));
    EXPECT_NO_THROW(db->Remove(Id(1)));
    EXPECT_EQ(sink->Count(Common::Trace::kInformation, 0x42), 3u);
    EXPECT_TRUE(db->GetIDs().empty());
}

TEST_F(InstanceStore, SyncSiteRules)
{
    // Takes away the site that SetUp registered.
    m_components.components.clear();
    try {
        Make();
        ADD_FAILURE() << "no sync site";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), ErrorCode::kNoSyncSite);
    }
    m_components.components[DataSynchronization::kSyncSiteComponent] = &m_site;
    {
        std::unique_ptr<Managed::DBModule> db = Make();
        ASSERT_EQ(m_site.published.size(), 1u);
        EXPECT_EQ(m_site.published[0], std::make_pair(7u, 129u));
        EXPECT_EQ(m_site.handler, &db->CardHandler());
    }
    // The handler withdrew card type 7 when the module went out of scope.
    EXPECT_EQ(m_site.unpublished, std::vector<uint32_t>{7});
    // A refused registration leaves the handler unregistered and the module working.
    m_site.refusePublish = Common::Error(1, 0x43);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    {
        std::unique_ptr<Managed::DBModule> db = Make();
        // After a refused registration the handler holds no site, so its destructor has nothing to
        // withdraw. That is why the unpublished count stays at 1 at the end.
        EXPECT_EQ(db->CardHandler().GetSyncSite(), nullptr);
        db->Add(Owned(1));
        // Changes are still announced: sending a card does not depend on the handler being
        // registered.
        EXPECT_EQ(Cards().size(), 1u);
    }
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x43), 1u);
    EXPECT_EQ(m_site.unpublished.size(), 1u);
}

TEST_F(InstanceStore, IncomingCards)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    db->Add(Owned(1));
    const DataSynchronization::SharedBlob object = MDB::InstanceCardHandler::PackCardInstance(Owned(2));
    // Two bytes that do not form a packet, to make reading the object fail.
    const DataSynchronization::SharedBlob broken(new DataSynchronization::Blob({'<', 'x'}));
    struct Case {
        uint32_t type;
        uint32_t verb;
        DataSynchronization::SharedBlob object;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {9, 1, object, 1, "Received a card of unexpected type"},
        {7, 5, object, 1, "Received a card with unsupported verb"},
        {7, 1, object, 0, ""},
        {7, 2, object, 0, ""},
        {7, 3, nullptr, 0, ""},
        {7, 4, nullptr, 0, ""},
        {7, 2, broken, Serialization::ErrorCode::kInvalidPacket, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " verb " + std::to_string(c.verb));
        // The cards name Id(1), which is stored. A handler that acted on verb 4, or applied the
        // object of verb 2, would alter the database and be caught by the checks after the loop.
        const Card card(static_cast<DataSynchronization::StatementType>(c.verb), Id(1), c.type, c.object);
        const Common::Error e = db->CardHandler().HandleCard(card);
        // For the unreadable object the code in the table is only a marker: any failure passes,
        // since the reader chooses the error.
        if (c.code == Serialization::ErrorCode::kInvalidPacket)
            EXPECT_TRUE(e.IsFailure());
        else
            EXPECT_EQ(e.Code(), c.code);
        if (c.text) {
            EXPECT_EQ(e.NarrowText(), c.text);
        }
    }
    EXPECT_EQ(db->GetAll(), OwnedInstanceList{Owned(1)});
    EXPECT_EQ(Cards().size(), 1u);
}

TEST_F(InstanceStore, EnumeratedCards)
{
    std::unique_ptr<Managed::DBModule> db = Make();
    CardSink none;
    ASSERT_TRUE(db->CardHandler().PublishCards(DataSynchronization::kInformationalCards, none).IsSuccess());
    // An empty storage is a success with no cards, not an error.
    EXPECT_TRUE(none.cards.empty());
    db->Add(Owned(1, Id(0x900)));
    db->Add(Owned(2));
    CardSink sink;
    ASSERT_TRUE(db->CardHandler().PublishCards(DataSynchronization::kInformationalCards, sink).IsSuccess());
    ASSERT_EQ(sink.cards.size(), 2u);
    for (const Card& card : sink.cards) {
        EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_CREATE);
        EXPECT_EQ(card.ObjectType, 7u);
        // The expected instance is rebuilt from the card's own ID, so the test does not rely on
        // the order of the store. Provider 0x900 of the first instance does not appear in its
        // card.
        EXPECT_EQ(MDB::InstanceCardHandler::UnpackCardInstance(card.Object), Instance(Owned(card.ObjectID.Data1)));
    }
    CardSink dump;
    ASSERT_TRUE(db->CardHandler().PublishCards(DataSynchronization::kDumpCards, dump).IsSuccess());
    // Two instances are stored, yet a dump request succeeds with nothing: only informational
    // requests list them.
    EXPECT_TRUE(dump.cards.empty());
}

}  // namespace
