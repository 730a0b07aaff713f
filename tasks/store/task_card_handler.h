#pragma once
// TaskManagement::MDB::TaskCardHandler: the task store's handler of task cards (object
// type 2) on the sync site. Incoming cards are checked and read and change nothing here:
// tasks reach the agent through the task manager's Deploy. When the agent attaches to a
// management server (collection kind 0), it sends every stored task as a create card
// without its script; the state dump (kind 1) and other kinds send nothing.
//
// The handler registers itself on the card channel when made and unregisters when
// destroyed, or before when its owner asks; a refused registration or unregistration is
// logged at level 4 and not retried. Operations return their failure and throw only the reader's error of a card
// object that does not unpack.
#include "common/error.h"
#include "common/guid.h"
#include "tasks/store/task_sync_services.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>

namespace TaskManagement {
namespace MDB {

class TaskStorage;

class TaskCardHandler {
public:
    // Collection kinds of the sync site.
    enum : uint32_t {
        kCollectOnAttach = 0,
        kCollectForDump = 1,
    };

    TaskCardHandler(TaskStorage& owner, const boost::shared_ptr<CardChannel>& channel);
    ~TaskCardHandler();
    TaskCardHandler(const TaskCardHandler&) = delete;
    TaskCardHandler& operator=(const TaskCardHandler&) = delete;

    // Code 1 "Received a card of unexpected type" for another object type, code 1
    // "Received a card with unsupported verb" for a verb outside 1 to 4.
    Common::Error HandleCard(const TaskCard& card);
    // The first failure of reading or sending a task ends the collection and is returned.
    Common::Error CollectData(uint32_t kind, TaskCardSink& sink);
    // Leaves the channel now (once); the destructor then has nothing left to do. Not to be
    // called while another thread destroys the handler.
    void Unregister();

    // The identifier of the last task card handed in (all zero before).
    Common::GUID CurrentObject();
    bool IsRegistered() const { return m_registered; }

private:
    void CollectOnAttach(TaskCardSink& sink);

    TaskStorage& m_owner;
    boost::shared_ptr<CardChannel> m_channel;
    bool m_registered = false;
    std::mutex m_lock;  // guards m_current
    Common::GUID m_current;
};

}  // namespace MDB
}  // namespace TaskManagement
