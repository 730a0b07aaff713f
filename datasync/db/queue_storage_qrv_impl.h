#pragma once
// DataSynchronization::DB::QueueStorageQrvImpl: the queue storage over a DB::FileDataStorage
// folder. A card is stored under the decimal text of its id ("1", "2", ...) as the XML
// packet of one field "Object" that holds the card (docs/formats.md, "Card queues").
//
// Opening reads every stored card once. What it finds that is no card is left on disk and
// passed over with a level-3 log line: a key that is not a decimal number (its file never
// counts for the last id), and a card that does not parse, whose file is renamed with the
// suffix ".broken" so that it is not handed out again and again. Writes go through the
// store's atomic replace, so a crash leaves each card file whole or absent.
//
// The storage keeps in memory the id and index key of every stored card, so that the index
// is rebuilt after RemoveUpTo without reading the disk.
#include "datasync/db/queue_storage.h"
#include "serialization/db/data_storage.h"

#include <map>
#include <memory>
#include <string>

namespace DataSynchronization {
namespace DB {

class QueueStorageQrvImpl : public QueueStorage {
public:
    // Opens (and makes) the folder; the temporary folder is made too.
    QueueStorageQrvImpl(const std::u16string& directory, const std::u16string& temporaryDirectory);
    ~QueueStorageQrvImpl() override;

    void Push(const Card& card) override;
    void Replace(const IndexKey& key, const Card& card) override;
    void Remove(const IndexKey& key) override;
    bool Find(const Common::GUID& objectId, uint32_t objectType, QueueEntry& entry) override;
    uint64_t GetTakenId() const override { return m_takenId; }
    void SetTakenId(uint64_t id) override { m_takenId = id; }
    QueueEntryList GetAll() override;
    void RemoveUpTo(uint64_t id) override;
    uint32_t Count() override;
    QueueEntry Front() override;

    uint64_t GetLastId() const { return m_lastId; }

    // The bytes of a stored card, and the card they hold.
    static std::vector<uint8_t> CardPacket(const Card& card);
    static Card CardOfPacket(const std::vector<uint8_t>& packet);

private:
    void Scan();
    void RebuildIndex();
    // Reads the card under `id`; false when it does not parse, after moving it aside and
    // forgetting it.
    bool ReadCard(uint64_t id, Card& card);
    void SetAside(uint64_t id, const Common::Error& why);
    uint64_t IndexedId(const IndexKey& key, uint64_t site) const;

    std::map<IndexKey, uint64_t> m_index;
    std::unique_ptr<::DB::FileDataStorage> m_store;
    uint64_t m_lastId = 0;
    uint64_t m_takenId = 0;
    // Every stored card: its id and its index key.
    std::map<uint64_t, IndexKey> m_stored;
};

}  // namespace DB
}  // namespace DataSynchronization
