#include "tasks/store/task_card_handler.h"

#include "common/trace.h"
#include "tasks/store/task_storage.h"

namespace TaskManagement {
namespace MDB {

namespace {
enum : uint64_t {
    kSiteUnexpectedType = 0x0090012200000001ull,
    kSiteUnsupportedVerb = 0x0090012200000002ull,
};
}  // namespace

TaskCardHandler::TaskCardHandler(TaskStorage& owner, const boost::shared_ptr<CardChannel>& channel)
    : m_owner(owner), m_channel(channel)
{
    Common::Error refused = m_channel->Register(this);
    if (refused.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, refused);
    else
        m_registered = true;
}

TaskCardHandler::~TaskCardHandler() { Unregister(); }

void TaskCardHandler::Unregister()
{
    if (!m_registered)
        return;
    m_registered = false;
    Common::Error refused = m_channel->Unregister(this);
    if (refused.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, refused);
}

Common::Error TaskCardHandler::HandleCard(const TaskCard& card)
{
    if (card.ObjectType != kTaskObjectType)
        return Common::Error(kSiteUnexpectedType, 1, "Received a card of unexpected type");
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_current = card.ObjectID;
    }
    switch (card.Verb) {
    case CardVerb::kCreate:
    case CardVerb::kAssign: {
        // Read to check it; the server's tasks do not change the agent's.
        DeployedTask task;
        UnpackDeployedTask(card.Object, task);
        return Common::Error::NoError();
    }
    case CardVerb::kRetrieve:
    case CardVerb::kDelete:
        return Common::Error::NoError();
    default:
        return Common::Error(kSiteUnsupportedVerb, 1, "Received a card with unsupported verb");
    }
}

Common::Error TaskCardHandler::CollectData(uint32_t kind, TaskCardSink& sink)
{
    try {
        if (kind == kCollectOnAttach)
            CollectOnAttach(sink);
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

void TaskCardHandler::CollectOnAttach(TaskCardSink& sink)
{
    TaskIdList ids;
    m_owner.GetIDs(ids);
    for (const Common::GUID& id : ids)
        m_owner.PublishTask(id, sink);
}

Common::GUID TaskCardHandler::CurrentObject()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_current;
}

}  // namespace MDB
}  // namespace TaskManagement
