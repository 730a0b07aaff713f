#include "datasync/db/queue_storage_qrv_impl.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <limits>

namespace DataSynchronization {
namespace DB {

namespace {

const char kBrokenSuffix[] = ".broken";
const char16_t kCardNotFoundFallback[] = u"The file of the card {0} is not in the queue's storage.";

// Codes of what opening a storage passes over (logged, never thrown).
enum : uint32_t {
    kKeyNotANumber = 0xde0006,
    kCardUnreadable = 0xde0007,
};

std::u16string KeyOf(uint64_t id) { return Common::Utf8ToWide(std::to_string(id)); }

// A stored key is a card's id when it is decimal digits alone that fit 64 bits.
bool IdOfKey(const std::u16string& key, uint64_t& id)
{
    if (key.empty())
        return false;
    uint64_t value = 0;
    for (char16_t c : key) {
        if (c < u'0' || c > u'9')
            return false;
        uint64_t digit = static_cast<uint64_t>(c - u'0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    id = value;
    return true;
}

}  // namespace

bool operator<(const IndexKey& a, const IndexKey& b)
{
    if (a.ObjectID != b.ObjectID)
        return Common::GuidLess(a.ObjectID, b.ObjectID);
    if (a.ObjectType != b.ObjectType)
        return a.ObjectType < b.ObjectType;
    return a.Verb < b.Verb;
}

bool operator==(const IndexKey& a, const IndexKey& b)
{
    return a.ObjectID == b.ObjectID && a.ObjectType == b.ObjectType && a.Verb == b.Verb;
}

std::u16string IndexKeyText(const IndexKey& key)
{
    return Common::GuidToWString(key.ObjectID) + u"/" + Common::Utf8ToWide(std::to_string(key.ObjectType)) + u"/" +
           Common::Utf8ToWide(std::to_string(key.Verb));
}

QueueStorage::~QueueStorage() = default;

QueueStorageQrvImpl::QueueStorageQrvImpl(const std::u16string& directory, const std::u16string& temporaryDirectory)
    : m_store(new ::DB::FileDataStorage(directory, temporaryDirectory))
{
    Scan();
    RebuildIndex();
}

QueueStorageQrvImpl::~QueueStorageQrvImpl() = default;

std::vector<uint8_t> QueueStorageQrvImpl::CardPacket(const Card& card)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope object(*s, "Object");
    SaveCard(*s, card);
    object.Close();
    return s->GetOutput();
}

Card QueueStorageQrvImpl::CardOfPacket(const std::vector<uint8_t>& packet)
{
    if (packet.size() > UINT32_MAX)
        Serialization::ThrowArchiveError(0x00b2014000000001ull, Serialization::ErrorCode::kInvalidPacket, "Object");
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    Card card;
    Serialization::DeserializerFieldScope object(*d, "Object");
    LoadCard(*d, card);
    object.Close();
    return card;
}

void QueueStorageQrvImpl::Scan()
{
    for (const std::u16string& key : m_store->Enumerate()) {
        uint64_t id = 0;
        if (!IdOfKey(key, id)) {
            Common::Error e(0x00b2014000000002ull, kKeyNotANumber, "a file that is no card is passed over");
            e.SetParameter("key", key);
            Common::Trace::LogError(Common::Trace::kWarning, e);
            continue;
        }
        // A card set aside keeps its number taken, so that no later card reuses it.
        if (id > m_lastId)
            m_lastId = id;
        m_stored[id] = IndexKey();
        Card card;
        if (ReadCard(id, card))
            m_stored[id] = IndexKey::Of(card);
    }
}

bool QueueStorageQrvImpl::ReadCard(uint64_t id, Card& card)
{
    std::vector<uint8_t> packet = m_store->Read(KeyOf(id));
    try {
        card = CardOfPacket(packet);
        return true;
    } catch (const Common::Error& e) {
        SetAside(id, e);
        return false;
    }
}

void QueueStorageQrvImpl::SetAside(uint64_t id, const Common::Error& why)
{
    Common::Error e(0x00b2014000000003ull, kCardUnreadable, "a card that does not read is set aside");
    e.SetParameter("key", KeyOf(id));
    e.SetCause(why);
    Common::Trace::LogError(Common::Trace::kWarning, e);
    m_store->MoveAside(KeyOf(id), kBrokenSuffix);
    m_stored.erase(id);
    RebuildIndex();
}

void QueueStorageQrvImpl::RebuildIndex()
{
    // Lowest first, so that the newest card of a key is the one that stays.
    m_index.clear();
    for (const auto& stored : m_stored)
        if (IsIndexedVerb(stored.second.Verb) && stored.first > m_takenId)
            m_index[stored.second] = stored.first;
}

uint64_t QueueStorageQrvImpl::IndexedId(const IndexKey& key, uint64_t site) const
{
    auto it = m_index.find(key);
    if (it != m_index.end())
        return it->second;
    std::u16string text = Core::TokenReplacer::Format(
        Common::MessageCatalogue::StringOr(ErrorCode::kTextCardNotFound, kCardNotFoundFallback), IndexKeyText(key));
    Common::Error e(site, ErrorCode::kCardNotFound, text);
    e.SetParameter("ObjectID", Common::GuidToWString(key.ObjectID));
    e.SetParameter("ObjectType", static_cast<int64_t>(key.ObjectType));
    e.SetParameter("Verb", static_cast<int64_t>(key.Verb));
    throw e;
}

void QueueStorageQrvImpl::Push(const Card& card)
{
    std::vector<uint8_t> packet = CardPacket(card);
    // The number is spent even when the write fails: a gap in the numbers is harmless, a
    // number given twice is not.
    const uint64_t id = ++m_lastId;
    m_store->Write(KeyOf(id), packet);
    const IndexKey key = IndexKey::Of(card);
    m_stored[id] = key;
    if (IsIndexedVerb(card.Verb))
        m_index[key] = id;
}

void QueueStorageQrvImpl::Replace(const IndexKey& key, const Card& card)
{
    const uint64_t id = IndexedId(key, 0x00b2014000000005ull);
    Card stored(static_cast<StatementType>(key.Verb), key.ObjectID, key.ObjectType, card.Object, card.Credentials);
    m_store->Write(KeyOf(id), CardPacket(stored));
}

void QueueStorageQrvImpl::Remove(const IndexKey& key)
{
    const uint64_t id = IndexedId(key, 0x00b2014000000006ull);
    m_store->Remove(KeyOf(id));
    m_index.erase(key);
    m_stored.erase(id);
}

bool QueueStorageQrvImpl::Find(const Common::GUID& objectId, uint32_t objectType, QueueEntry& entry)
{
    for (;;) {
        // The newest card of the object, whatever its verb: a card merged into an older one
        // while a newer one waits behind it would reach the peer out of order.
        bool any = false;
        uint64_t id = 0;
        for (auto it = m_index.lower_bound(IndexKey(objectId, objectType, 0));
             it != m_index.end() && it->first.ObjectID == objectId && it->first.ObjectType == objectType; ++it) {
            if (!any || it->second > id)
                id = it->second;
            any = true;
        }
        if (!any)
            return false;
        Card card;
        if (ReadCard(id, card)) {
            entry.id = id;
            entry.card = card;
            return true;
        }
    }
}

QueueEntryList QueueStorageQrvImpl::GetAll()
{
    QueueEntryList all;
    // Reading may set a card aside, which changes the map: walk a copy of the ids.
    std::vector<uint64_t> ids;
    ids.reserve(m_stored.size());
    for (const auto& stored : m_stored)
        ids.push_back(stored.first);
    for (uint64_t id : ids) {
        QueueEntry entry;
        entry.id = id;
        if (ReadCard(id, entry.card))
            all.push_back(std::move(entry));
    }
    return all;
}

void QueueStorageQrvImpl::RemoveUpTo(uint64_t id)
{
    // Lowest first: a crash part-way leaves a tail of the committed cards, which are handed
    // out again, never a gap.
    try {
        for (auto it = m_stored.begin(); it != m_stored.end() && it->first <= id;) {
            m_store->Remove(KeyOf(it->first));
            it = m_stored.erase(it);
        }
    } catch (...) {
        RebuildIndex();
        throw;
    }
    RebuildIndex();
}

uint32_t QueueStorageQrvImpl::Count()
{
    return m_stored.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_stored.size());
}

QueueEntry QueueStorageQrvImpl::Front()
{
    QueueEntry entry;
    while (!m_stored.empty()) {
        const uint64_t id = m_stored.begin()->first;
        if (ReadCard(id, entry.card)) {
            entry.id = id;
            return entry;
        }
    }
    return QueueEntry();
}

}  // namespace DB
}  // namespace DataSynchronization
