#pragma once
// Test support: a sync site that keeps the cards published through it, in order, and
// answers them with the result the test sets (success unless set). Handlers are accepted
// and forgotten. Tests only.
#include "datasync/sync_site.h"

#include <mutex>
#include <vector>

namespace DataSyncTesting {

class RecordingSyncSite : public DataSynchronization::SyncSite {
public:
    Common::Error PublishCardHandler(uint32_t, DataSynchronization::SiteCardHandler*, uint32_t) override
    {
        return Common::Error();
    }
    Common::Error UnpublishCardHandler(uint32_t, DataSynchronization::SiteCardHandler*) override
    {
        return Common::Error();
    }
    // The card is kept also when the answer is a failure.
    Common::Error PublishCard(const DataSynchronization::Card& card) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_cards.push_back(card);
        return m_answer;
    }
    Common::Error Detach() override { return Common::Error(); }

    void Answer(const Common::Error& answer)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answer = answer;
    }
    std::vector<DataSynchronization::Card> Cards()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_cards;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_cards.clear();
    }

private:
    std::mutex m_lock;
    std::vector<DataSynchronization::Card> m_cards;
    Common::Error m_answer;
};

}  // namespace DataSyncTesting
