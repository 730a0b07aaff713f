#pragma once
// DataSynchronization::TaskSyncLink: the task store's synchronisation services
// (tasks/store/task_sync_services.h) over the sync site. The site makes one when it is built
// and installs it before any component starts, so the task store keeps its records in the
// synchronisation storage of kind 2 ("TasksStorage", datasync/db/object_storage.h) and its
// cards and handler go through the site:
//
//   - the storage keeps each task as an object record (HasProtectedPart 0, Data the packed
//     task); a record that the task store's default storage wrote (the packed task itself,
//     no "Record") is read as it is and replaced by a record on its next change;
//   - Publish makes the card of the change (object type 2, CardMaker) and queues it with
//     the site's PublishCard;
//   - Register publishes the task card handler for card type 2, taking part in the dump map
//     as the task manager (component 144); Unregister removes it.
//
// Uninstall puts back the services installed before and cuts the link to the site, once the
// calls of the site under way have ended: a channel that the task store still holds then
// acts as on a detached machine. The storage serialises its own calls. The channel calls the
// site holding none of its locks but the registration's (Register and Unregister, one at a
// time): Publish runs under the task store's callers' locks (the policy logic's, while a
// policy is applied), and the site takes its handler lock and then the handlers' own (the
// policy logic's again, when it resets them), so a lock of the channel held over the call
// would close a cycle.
#include "datasync/db/object_storage.h"
#include "datasync/sync_site.h"
#include "tasks/store/task_sync_services.h"

#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace DataSynchronization {

// The component whose dump-map entry the task handler takes.
constexpr uint32_t kTaskManagerComponent = 144;

// The task store's storage over a synchronisation storage.
boost::shared_ptr<TaskManagement::MDB::TaskObjectStorage> CreateTaskObjectStorage(const DB::SyncStoragePtr& storage);

class TaskSyncLink {
public:
    // Not installed yet; the site is not owned.
    explicit TaskSyncLink(SyncSite* site);
    ~TaskSyncLink();
    TaskSyncLink(const TaskSyncLink&) = delete;
    TaskSyncLink& operator=(const TaskSyncLink&) = delete;

    // Installs the storage over GetSyncStorage(2) and the channel.
    void Install();
    void Uninstall();

    // The site the channel reaches. A call holds it without holding a lock, so that the
    // site's own locks (and through the handlers it calls, those of other components) are
    // never taken under one of this link's; Forget waits for the calls under way.
    class SiteReference {
    public:
        explicit SiteReference(SyncSite* site) : m_site(site) {}

        // One call of the site: until the end of the scope the site is not forgotten.
        class Call {
        public:
            explicit Call(SiteReference& reference);
            ~Call();
            Call(const Call&) = delete;
            Call& operator=(const Call&) = delete;
            // The site, or null once it is forgotten.
            SyncSite* Site() const { return m_site; }

        private:
            SiteReference& m_reference;
            SyncSite* m_site;
        };

        // No call reaches the site from now on; returns once the calls under way have ended.
        void Forget();

    private:
        std::mutex m_lock;
        std::condition_variable m_idle;
        SyncSite* m_site;
        uint32_t m_calls = 0;
    };

private:
    boost::shared_ptr<SiteReference> m_site;
    bool m_installed = false;
    TaskManagement::MDB::TaskSyncServices m_previous;
};

}  // namespace DataSynchronization
