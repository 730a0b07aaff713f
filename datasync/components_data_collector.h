#pragma once
// DataSynchronization::ComponentsDataCollector: gathers the cards of the agent's own
// components, for the informational cards of an attachment (mode 0) and for the
// machine-state dump (mode 1). The component manager's walk decides the order: each
// component that has a handler in the site's dump map has that handler publish its cards
// to the collector, which keeps them in publication order.
//
// A handler's failure is dropped (its cards published before stay); a failure of the walk
// itself passes to the caller. The collector takes no lock: one thread builds, walks and
// reads it. The handlers are not owned. Without a guard they must outlive the collector; the
// site gives one that asks a handler only while it is still published under its component
// and keeps it published until it has answered, since a handler's owner may unpublish and
// destroy it while the dump runs on the site's background thread.
#include "binding/component.h"
#include "datasync/card.h"
#include "datasync/site_card_handler.h"

#include <cstdint>
#include <functional>
#include <map>

namespace DataSynchronization {

// The site's dump map: component number to the first handler the component published
// under it.
typedef std::map<uint32_t, SiteCardHandler*> DumpMap;

// Runs `ask` (which asks the handler for its cards) when the handler is still the one
// published under the component, holding it published until `ask` returns; else skips it.
typedef std::function<void(uint32_t component, SiteCardHandler* handler, const std::function<void()>& ask)>
    PublishedHandlerGuard;

class ComponentsDataCollector : public ComponentManagement::ComponentWalker, public CardPublisher {
public:
    ComponentsDataCollector(uint32_t mode, const DumpMap& dumpMap, const PublishedHandlerGuard& guard = nullptr)
        : m_mode(mode), m_dumpMap(dumpMap), m_guard(guard)
    {
    }

    void Visit(ComponentManagement::Component& component) override;
    void Publish(const Card& card) override;

    // Forgets what was collected and asks every handler of the snapshot, in ascending
    // component number: the order when no walk can give one.
    void CollectInNumberOrder();

    const CardList& GetCards() const { return m_cards; }

private:
    void CollectFrom(uint32_t component, SiteCardHandler* handler);

    uint32_t m_mode;
    DumpMap m_dumpMap;
    PublishedHandlerGuard m_guard;
    CardList m_cards;
};

}  // namespace DataSynchronization
