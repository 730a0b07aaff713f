#pragma once
// DataSynchronization::SyncSite: the local side of the sync site (component 178,
// "SyncSlot"), through which the agent's own components take part in data synchronisation
// with the management server. A component finds it in the site's interface registry
// (Common::DynamicCaster::Find<SyncSite>) through the component manager.
//
// Every operation returns its failure as a Common::Error and never throws one. Handlers are
// not owned: one stays published until its owner unpublishes it, and must stay alive until
// then.
#include "common/error.h"
#include "datasync/card.h"
#include "datasync/site_card_handler.h"

#include <cstdint>

namespace DataSynchronization {

// The component number of the sync site.
constexpr uint32_t kSyncSiteComponent = 178;

class SyncSite {
public:
    virtual ~SyncSite() = default;
    // Enters the handler for the card type unless the type has one already (the first stays,
    // without an error). A component number other than 0 also lets the handler take part in
    // the informational cards and the machine-state dump for that component, unless the
    // component has a handler there already.
    virtual Common::Error PublishCardHandler(uint32_t cardType, SiteCardHandler* handler, uint32_t component) = 0;
    // Removes the handler wherever it was entered; another handler of the type stays.
    virtual Common::Error UnpublishCardHandler(uint32_t cardType, SiteCardHandler* handler) = 0;
    // Queues one outgoing card once the site has started; on a machine that is not attached
    // to a master it succeeds at once and queues nothing.
    virtual Common::Error PublishCard(const Card& card) = 0;
    // Leaves the master.
    virtual Common::Error Detach() = 0;
};

}  // namespace DataSynchronization
