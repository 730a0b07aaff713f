// The expiring object store over test client sessions: one binding per key, the owner
// called once when the session ends, never after Remove or the store's end, nothing bound
// on a thread that serves no request.
#include "events/object_storage.h"

#include "events/testing/manager_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using EventsTesting::InSession;
using EventsTesting::InstalledContexts;
using EventsTesting::TestSession;

struct ExpiredKeys : DB::ObjectStorage<uint32_t>::ExpirationHandler {
    void OnExpired(const uint32_t& key) override
    {
        keys.push_back(key);
        if (store)
            store->Remove(key);  // the store's lock is not held here
    }
    std::vector<uint32_t> keys;
    DB::ObjectStorage<uint32_t>* store = nullptr;
};

typedef DB::ObjectStorageImpl<uint32_t> Store;

TEST(ExpiringStore, TheSessionsEndCallsTheOwnerOncePerBoundKey)
{
    InstalledContexts contexts;
    TestSession session(u"S-1-22-1-1001");
    ExpiredKeys expired;
    Store store(expired);
    expired.store = &store;
    {
        InSession in(session);
        store.Add(1);
        store.Add(1);  // rebound: one binding
        store.Add(2);
        store.Add(3);
    }
    EXPECT_EQ(session.Bound(), 3u);
    store.Remove(3);
    store.Remove(99);  // never bound: nothing
    session.End();
    EXPECT_EQ(expired.keys, (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(store.IsBound(1)) << "a spent binding stays";
    EXPECT_EQ(session.Bound(), 0u);
    session.End();
    EXPECT_EQ(expired.keys.size(), 2u) << "a second end";
}

TEST(ExpiringStore, NothingIsBoundWithoutASession)
{
    InstalledContexts contexts;
    ExpiredKeys expired;
    Store store(expired);
    store.Add(4);
    EXPECT_FALSE(store.IsBound(4));
    store.Remove(4);

    // An earlier binding stays when a later Add has no session.
    TestSession session(u"S-1-22-1-1001");
    {
        InSession in(session);
        store.Add(5);
    }
    store.Add(5);
    EXPECT_TRUE(store.IsBound(5));
    session.End();
    EXPECT_EQ(expired.keys, (std::vector<uint32_t>{5}));
}

TEST(ExpiringStore, TheStoresEndCancelsItsBindings)
{
    InstalledContexts contexts;
    TestSession session(u"S-1-22-1-1001");
    ExpiredKeys expired;
    {
        Store store(expired);
        InSession in(session);
        store.Add(6);
        store.Add(7);
        EXPECT_EQ(session.Bound(), 2u);
    }
    EXPECT_EQ(session.Bound(), 0u);
    session.End();
    EXPECT_TRUE(expired.keys.empty());
}

TEST(ExpiringStore, AFailureToRegisterLeavesTheKeyAsItWas)
{
    InstalledContexts contexts;
    TestSession session(u"S-1-22-1-1001");
    ExpiredKeys expired;
    Store store(expired);
    InSession in(session);
    store.Add(8);
    contexts.contexts->registerFailure = Common::Error(1, 0x00EE0078);
    EXPECT_THROW(store.Add(8), Common::Error);
    EXPECT_TRUE(store.IsBound(8));
    contexts.contexts->registerFailure = Common::Error();
    session.End();
    EXPECT_EQ(expired.keys, (std::vector<uint32_t>{8}));
}

}  // namespace
