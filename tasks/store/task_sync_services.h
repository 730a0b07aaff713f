#pragma once
// What the task store needs of data synchronisation, which sits above it: where its records
// live (MDB::TaskObjectStorage) and where its cards go and where incoming task cards come
// from (MDB::CardChannel). The sync site installs both at start-up through
// SetTaskSyncServices; until then the records lie in the record store "TasksStorage" of the
// state directory under the identifiers' text (upper-case, no braces), and cards go nowhere,
// as on an agent that is not attached to a management server.
//
// A record is the packed deployed task (tasks/store/task_storage.h). A card is of object
// type 2 with the verb of the change (1 create, 2 assign, 4 delete); its object is the
// packed task without its script (empty for a delete card).
//
// Implementations serialise their own work; they are called from the task manager's
// threads, the statistics flush timer and the threads that hand task cards in.
#include "common/error.h"
#include "common/guid.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <vector>

namespace TaskManagement {
namespace MDB {

// The object type of deployed tasks on the sync site.
constexpr uint32_t kTaskObjectType = 2;

namespace CardVerb {
enum : uint32_t {
    kCreate = 1,
    kAssign = 2,
    kRetrieve = 3,
    kDelete = 4,
};
}  // namespace CardVerb

struct TaskCard {
    uint32_t Verb = CardVerb::kCreate;
    Common::GUID ObjectID;
    uint32_t ObjectType = kTaskObjectType;
    std::vector<uint8_t> Object;
};

// The records of the deployed tasks, keyed by identifier. Failures are thrown as
// Common::Error.
class TaskObjectStorage {
public:
    virtual ~TaskObjectStorage() = default;
    // The record's bytes; false when the identifier has none.
    virtual bool Read(const Common::GUID& id, std::vector<uint8_t>& data) = 0;
    // Add and replace a record; the first is for a task deployed now.
    virtual void Create(const Common::GUID& id, const std::vector<uint8_t>& data) = 0;
    virtual void Assign(const Common::GUID& id, const std::vector<uint8_t>& data) = 0;
    // An identifier without a record is fine.
    virtual void Delete(const Common::GUID& id) = 0;
    // The identifiers of every record.
    virtual std::list<Common::GUID> Enumerate() = 0;
};

// Where collected cards go (the attach collection of the sync site).
class TaskCardSink {
public:
    virtual ~TaskCardSink() = default;
    virtual void Publish(const TaskCard& card) = 0;
};

class TaskCardHandler;

// The sync site as the task store sees it. Every operation returns its failure.
class CardChannel {
public:
    virtual ~CardChannel() = default;
    // Sends one card to the management server.
    virtual Common::Error Publish(const TaskCard& card) = 0;
    // Makes the handler the one of object type 2 for the task manager (component 144); it
    // stays registered until Unregister, and must live until then.
    virtual Common::Error Register(TaskCardHandler* handler) = 0;
    virtual Common::Error Unregister(TaskCardHandler* handler) = 0;
};

struct TaskSyncServices {
    boost::shared_ptr<TaskObjectStorage> storage;
    boost::shared_ptr<CardChannel> cards;
};

// Installs the services (a null member: the default for it) and returns those installed
// before. A task store takes the services when it is made.
TaskSyncServices SetTaskSyncServices(const TaskSyncServices& services);
// The installed services, defaults filled in; the default storage opens the record store of
// the current state directory.
TaskSyncServices GetTaskSyncServices();

// The default storage over a record store (one file per record, the identifier's text as
// its key). Keys that are not identifiers are passed over with a level-3 log line.
boost::shared_ptr<TaskObjectStorage> CreateFileTaskObjectStorage();

}  // namespace MDB
}  // namespace TaskManagement
