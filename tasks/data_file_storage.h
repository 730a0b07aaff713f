#pragma once
// The task manager's two small data storages (DB::DataStorage), whose entries live outside
// the task store: above all the outcome of a task whose run ends in a restart of the machine.
//
//   TaskManagement::DataFileStorage          each entry is the file KEY in the folder "Vornite"
//                                            (catalogue text 69) of a base directory
//   TaskManagement::BootmediaDataFileStorage write only: hands each entry to the reboot
//                                            manager (component 207) for the restarted system
//
// An entry is rewritten through a temporary file that is flushed to the device and renamed
// over the old one, so that a crash, or a writer killed in the middle, leaves the old content
// or the new, never a part; a write that does not complete is an error to the caller. Reads
// are forgiving: an entry that is missing, empty or unreadable reads as no bytes. The files
// belong to the agent whoever the calling thread acts for.
#include "fs/i_dir.h"
#include "serialization/db/data_storage.h"

#include "common/guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RebootManagement {
class RebootManager;
}

namespace TaskManagement {

// "Vornite/KEY": the name of a key's entry file, relative to the storage's base directory
// (and as the reboot manager is given it).
std::u16string EntryFileName(const std::u16string& key);

class DataFileStorage : public DB::DataStorage {
public:
    // Takes the base directory over.
    explicit DataFileStorage(std::unique_ptr<i_dir> base);
    ~DataFileStorage() override;

    // Whether the entry file can be opened for reading. Never throws.
    bool DoesExist(const std::u16string& key) override;
    // The entry's bytes; none when the entry is missing or empty, or when reading it fails
    // (logged at level 1). An entry larger than kMaxEntrySize reads as none too.
    std::vector<uint8_t> Read(const std::u16string& key) override;
    // Makes the folder (with missing parents) when it is not there and replaces the entry
    // with the bytes (no bytes leave an empty file). Throws the directory layer's
    // Common::Error when the folder or the file cannot be made or written whole.
    void Write(const std::u16string& key, const std::vector<uint8_t>& data) override;
    // Deletes the entry when it is there; failures are ignored.
    void Remove(const std::u16string& key) override;
    // Not offered: throws Common::Error code 1.
    std::vector<std::u16string> Enumerate() override;

    static constexpr uint64_t kMaxEntrySize = DB::FileDataStorage::kMaxObjectSize;

private:
    // The entry file opened for reading, or null.
    i_dir::file_ptr OpenEntry(const std::u16string& key);

    std::unique_ptr<i_dir> m_base;
};

class BootmediaDataFileStorage : public DB::DataStorage {
public:
    // The reboot manager is not owned and must outlive the storage. The storage identifier
    // is drawn at random here: every write of this object names it.
    explicit BootmediaDataFileStorage(RebootManagement::RebootManager* rebootManager);

    // Adds the entry's file ("Vornite/KEY" and the bytes) under the storage identifier, then
    // completes the identifier. A refusal of either is thrown; without a reboot manager
    // 0x900004.
    void Write(const std::u16string& key, const std::vector<uint8_t>& data) override;
    // The others are not offered: each throws Common::Error code 1 before doing anything.
    bool DoesExist(const std::u16string& key) override;
    std::vector<uint8_t> Read(const std::u16string& key) override;
    void Remove(const std::u16string& key) override;
    std::vector<std::u16string> Enumerate() override;

    const Common::GUID& StorageId() const { return m_storageId; }

private:
    RebootManagement::RebootManager* m_rebootManager;
    Common::GUID m_storageId;
};

}  // namespace TaskManagement
