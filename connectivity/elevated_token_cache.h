#pragma once
// The elevated tokens that elevated logons obtained, by account ("domain\user"). Account
// names ignore letter case, and so does the key. The cache is bounded: beyond the limit the
// entry stored longest ago goes. Safe to use from several threads.
#include "connectivity/security_token.h"

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Connectivity {

class ElevatedTokenCache {
public:
    // A clone of the token kept for the account; null when none is.
    SecurityTokenPtr Find(const std::u16string& account);
    // Keeps the token for the account (replacing one kept before), then drops the oldest
    // entries beyond `limit`.
    void Store(const std::u16string& account, SecurityTokenPtr token, size_t limit);
    size_t Size();

private:
    typedef std::list<std::pair<std::u16string, SecurityTokenPtr>> Entries;
    std::mutex m_lock;
    Entries m_entries;  // oldest first
    std::map<std::u16string, Entries::iterator> m_byKey;
};

}  // namespace Connectivity
