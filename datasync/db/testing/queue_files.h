#pragma once
// Test support for the card queues: a fresh queue folder per test, cards of small numbered
// objects whose payload names the push that made them, and what a folder holds on disk.
// Tests, the crash test's children and the benchmark use it.
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "datasync/card.h"
#include "platform/directory.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace DataSyncTesting {

// The object of number n: a GUID whose every part differs, so that GUID order shows.
inline Common::GUID ObjectNumber(uint32_t n)
{
    Common::GUID g;
    g.Data1 = 0x10000000u + n;
    g.Data2 = static_cast<uint16_t>(0x2000 + n);
    g.Data3 = static_cast<uint16_t>(0x3000 + n);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(n + i);
    return g;
}

// A card of object n whose payload is the text of `mark` (which push made it).
inline DataSynchronization::Card MarkedCard(DataSynchronization::StatementType verb, uint32_t object, uint32_t type,
                                            const std::string& mark)
{
    return DataSynchronization::Card(verb, ObjectNumber(object), type,
                                     DataSynchronization::SharedBlob(new DataSynchronization::Blob(mark.begin(), mark.end())),
                                     DataSynchronization::SharedBlob(new DataSynchronization::Blob{0x5A}));
}

// The payload text of a card made by MarkedCard; empty for none.
inline std::string MarkOf(const DataSynchronization::Card& card)
{
    return card.Object ? std::string(card.Object->begin(), card.Object->end()) : std::string();
}

// A queue folder and its temporary folder inside a fresh state directory.
class QueueFolder {
public:
    bool Make(const std::string& prefix)
    {
        if (!m_state.Make(prefix))
            return false;
        m_folder = m_state.Path() + "/Inbox";
        // Made at once, so that a test can put files in before a storage opens it.
        return Platform::CreateDirectories(m_folder);
    }
    const std::string& Path() const { return m_folder; }
    std::u16string Folder() const { return Common::Utf8ToWide(m_folder); }
    std::u16string Temporary() const { return Common::Utf8ToWide(m_state.Path() + "/Temp"); }
    std::string File(const std::string& name) const { return m_folder + "/" + name; }

    // The names in the folder but the lock, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        Platform::DirectoryListing listing;
        if (!listing.Open(m_folder))
            return names;
        for (size_t i = 0; i < listing.Count(); ++i)
            if (listing.Name(i) != ".lock")
                names.push_back(listing.Name(i));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    CommonTesting::StateDir m_state;
    std::string m_folder;
};

}  // namespace DataSyncTesting
