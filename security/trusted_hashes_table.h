#pragma once
// TrustedHashesTable: which certificate the agent was told to trust for a peer. For each
// pair of a peer address and a service number it keeps the SHA-1 thumbprint of one
// certificate; the security manager (component 205) fills it and the check of outgoing
// connections reads it (trusted_certificates_checker.h). Beside the thumbprint it keeps the
// certificate's SHA-256 digest when it was given one, only to tell an operator which
// certificate was pinned when a peer presents another: the thumbprint alone decides.
//
// Addresses are compared after lowering the ASCII letters A to Z; nothing else is
// normalised. The table lives in memory and in one XML file, the ".tch" file
// (docs/formats.md, "Trusted hashes table"), loaded at the first operation, once in the
// table's life, and rewritten whole after every Add and Remove through a temporary file,
// so that a crash leaves the old table or the new one. A missing file is an empty table; a
// damaged one is logged (level 3) and read as empty, and the next change replaces it.
//
// Every operation runs under the table's one lock, loading and saving included; any
// thread may call. Add and Remove throw Common::Error 0xCD0002 (text 801) when the file
// cannot be written: the change stays in memory and the file keeps what it held.
#include "common/xml/xml_parser.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SecurityManagement {

class TrustedHashesTable {
public:
    explicit TrustedHashesTable(const std::u16string& path);
    ~TrustedHashesTable();
    TrustedHashesTable(const TrustedHashesTable&) = delete;
    TrustedHashesTable& operator=(const TrustedHashesTable&) = delete;

    // Sets the thumbprint of (address, service), and its SHA-256 digest (none when empty),
    // then saves the file.
    void Add(const std::u16string& address, uint32_t service, const std::vector<uint8_t>& hash,
             const std::vector<uint8_t>& sha256 = {});
    // Removes the entry when there is one, then saves the file in every case.
    void Remove(const std::u16string& address, uint32_t service);
    // A copy of the thumbprint, and of the SHA-256 digest when asked (empty when the entry
    // has none); false, both untouched, when there is no entry.
    bool Find(const std::u16string& address, uint32_t service, std::vector<uint8_t>& hash,
              std::vector<uint8_t>* sha256 = nullptr);

    const std::u16string& Path() const { return m_path; }

    // "address:service" of an address already lowered, the number in decimal.
    static std::u16string MakeKey(const std::u16string& lowered, uint32_t service);
    // The address with A to Z lowered.
    static std::u16string Lower(const std::u16string& address);

private:
    struct Entry {
        std::vector<uint8_t> hash;
        std::vector<uint8_t> sha256;
        // The entry's element in the document, which Save writes back.
        xml_parser::tag* element = nullptr;
    };

    void LoadOnce();
    void ReadDocument();
    void ReadEntry(xml_parser::tag& element);
    void WriteEntry(const std::u16string& lowered, uint32_t service, const std::vector<uint8_t>& hash,
                    const std::vector<uint8_t>& sha256);
    void Save();

    std::map<std::u16string, Entry> m_entries;
    std::mutex m_lock;
    const std::u16string m_path;
    bool m_loaded = false;
    std::unique_ptr<xml_parser::tag> m_document;
};

}  // namespace SecurityManagement
