#pragma once
// DB::ObjectStorage: keys bound to the client session of the request that added them; when
// that session ends, the store's owner hears of it (ExpirationHandler::OnExpired). The event
// manager binds each remote queue's id so that a client that goes away without destroying
// its queues loses them.
//
// DB::ObjectStorageImpl keeps per key one expiration event, made by `CreateEvent`
// (DB::CreateSessionEvent: bound to the calling thread's operational context, none on a
// thread without one).
//   Add      binds the key to the caller's session; a key bound before is rebound (its old
//            binding is dropped); a caller without a session stores nothing and keeps any
//            earlier binding. A failure to register is thrown before anything changes.
//   Remove   drops the key's binding; nothing for a key not bound.
//   expiry   OnExpired(key) once, on the thread that ends the session, without the
//            store's lock held (the handler may call Remove); the spent binding is then
//            dropped, unless the key was rebound meanwhile.
//   ~        cancels every binding still held: no OnExpired follows.
// The handler is not owned and must outlive the store.
#include "common/sync.h"
#include "serialization/db/session_event.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace DB {

template <class Key>
class ObjectStorage {
public:
    class ExpirationHandler {
    public:
        virtual ~ExpirationHandler() = default;
        virtual void OnExpired(const Key& key) = 0;
    };

    virtual ~ObjectStorage() = default;
    virtual void Add(const Key& key) = 0;
    virtual void Remove(const Key& key) = 0;
};

typedef std::unique_ptr<ExpirationEvent> (*ExpirationEventMaker)(std::unique_ptr<ExpirationAction> action);

template <class Key, ExpirationEventMaker CreateEvent = &CreateSessionEvent>
class ObjectStorageImpl : public ObjectStorage<Key> {
public:
    typedef typename ObjectStorage<Key>::ExpirationHandler Handler;

    explicit ObjectStorageImpl(Handler& handler) : m_handler(handler) {}
    ~ObjectStorageImpl() override
    {
        Common::CriticalSectionGuard hold(m_lock);
        while (!m_entries.empty()) {
            boost::shared_ptr<ExpirationEvent> event = m_entries.begin()->second.event;
            m_entries.erase(m_entries.begin());
            event->Cancel();
        }
    }
    ObjectStorageImpl(const ObjectStorageImpl&) = delete;
    ObjectStorageImpl& operator=(const ObjectStorageImpl&) = delete;

    void Add(const Key& key) override
    {
        uint64_t binding = 0;
        {
            Common::CriticalSectionGuard hold(m_lock);
            binding = ++m_lastBinding;
        }
        std::unique_ptr<ExpirationAction> invoker(new HandlerInvoker(*this, key, binding));
        boost::shared_ptr<ExpirationEvent> event(CreateEvent(std::move(invoker)).release());
        if (!event)
            return;
        boost::shared_ptr<ExpirationEvent> previous;
        {
            Common::CriticalSectionGuard hold(m_lock);
            Entry& entry = m_entries[key];
            previous = entry.event;
            entry.event = event;
            entry.binding = binding;
        }
        // Released outside the lock: dropping it unregisters, which may wait for a notice.
        previous.reset();
    }

    void Remove(const Key& key) override
    {
        boost::shared_ptr<ExpirationEvent> event;
        {
            Common::CriticalSectionGuard hold(m_lock);
            auto found = m_entries.find(key);
            if (found == m_entries.end())
                return;
            event = found->second.event;
            m_entries.erase(found);
        }
        event->Cancel();
    }

    // Whether the key is bound now.
    bool IsBound(const Key& key)
    {
        Common::CriticalSectionGuard hold(m_lock);
        return m_entries.count(key) != 0;
    }

private:
    struct Entry {
        boost::shared_ptr<ExpirationEvent> event;
        uint64_t binding = 0;  // which Add made it
    };

    // What an expiration event runs: the owner's OnExpired for the key.
    class HandlerInvoker : public ExpirationAction {
    public:
        HandlerInvoker(ObjectStorageImpl& store, const Key& key, uint64_t binding)
            : m_store(store), m_key(key), m_binding(binding)
        {
        }
        void Invoke() override
        {
            m_store.m_handler.OnExpired(m_key);
            m_store.Forget(m_key, m_binding);
        }

    private:
        ObjectStorageImpl& m_store;
        Key m_key;
        uint64_t m_binding;
    };

    // Drops the spent binding of an expired key, unless a later Add replaced it.
    void Forget(const Key& key, uint64_t binding)
    {
        boost::shared_ptr<ExpirationEvent> spent;
        {
            Common::CriticalSectionGuard hold(m_lock);
            auto found = m_entries.find(key);
            if (found == m_entries.end() || found->second.binding != binding)
                return;
            spent = found->second.event;
            m_entries.erase(found);
        }
    }

    Handler& m_handler;
    Common::CriticalSection m_lock;  // guards the two below
    std::map<Key, Entry> m_entries;
    uint64_t m_lastBinding = 0;
};

}  // namespace DB
