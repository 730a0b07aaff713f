#pragma once
// DB::DataStorage: a store of named byte objects; DB::FileDataStorage keeps each object as
// one file in a folder (docs/formats.md, "Record store").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DB {

class DataStorage {
public:
    virtual ~DataStorage();
    virtual bool DoesExist(const std::u16string& key) = 0;
    // The object's bytes; a key that is not stored is an error.
    virtual std::vector<uint8_t> Read(const std::u16string& key) = 0;
    // Stores the object, replacing what the key held.
    virtual void Write(const std::u16string& key, const std::vector<uint8_t>& data) = 0;
    // Removes the object; a key that is not stored is fine.
    virtual void Remove(const std::u16string& key) = 0;
    // Every stored key, in the order of their file names.
    virtual std::vector<std::u16string> Enumerate() = 0;
};

// Every object is one file in the folder, written so that a crash leaves the old content or
// the new. The files belong to the agent whoever the calling thread acts for. Two objects,
// or two processes, on one folder do not corrupt it; writes take the folder's lock. Failures
// are thrown as Common::Error (an unknown key 0x40011, an unusable key 0x40007).
class FileDataStorage : public DataStorage {
public:
    // The folder (made when missing) in Windows or Linux form. The temporary folder is made
    // too; the temporary files of writes go into the storage folder itself, so that the
    // rename that completes a write never crosses file systems.
    FileDataStorage(const std::u16string& directory, const std::u16string& temporaryDirectory);
    // A storage of that name in the folder "storage" of the state directory.
    static std::unique_ptr<FileDataStorage> OpenNamed(const std::u16string& name);

    bool DoesExist(const std::u16string& key) override;
    std::vector<uint8_t> Read(const std::u16string& key) override;
    void Write(const std::u16string& key, const std::vector<uint8_t>& data) override;
    void Remove(const std::u16string& key) override;
    std::vector<std::u16string> Enumerate() override;

    // Renames the object's file to its name followed by `suffix` (".broken"), durably, so
    // that no key lists it any more while its bytes stay on disk for a person to look at.
    // A missing key is fine; an existing file of the new name is replaced.
    void MoveAside(const std::u16string& key, const std::string& suffix);

    // The names some callers use.
    std::vector<uint8_t> Get(const std::u16string& key) { return Read(key); }
    void Put(const std::u16string& key, const std::vector<uint8_t>& data) { Write(key, data); }
    std::vector<std::u16string> ListKeys() { return Enumerate(); }

    const std::string& Folder() const { return m_folder; }

    // The largest object the storage reads back.
    static constexpr size_t kMaxObjectSize = 256u << 20;

private:
    explicit FileDataStorage(std::string folder);
    std::string PathOf(const std::u16string& key) const;

    std::string m_folder;
};

}  // namespace DB
