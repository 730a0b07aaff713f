#pragma once
// DataSynchronization::SiteCardHandler: the handler of one card type on the sync site. The
// component that owns the objects of the type makes one (an instance of
// DB::SiteCardHandlerImpl, datasync/db/site_card_handler_impl.h) and publishes it on the
// site, which gives it the incoming cards of its type, asks it for the component's own cards
// when it collects them and tells it to forget the current master's state.
//
// Every operation returns its failure as a Common::Error (the shared no-error value on
// success) and never throws one. The site calls a handler from one thread at a time (its
// handler registry's lock, datasync/card_handler_registry.h); a published handler must stay
// alive until it is unpublished.
//
// DataSynchronization::CardPublisher: where a handler writes the cards it publishes.
#include "common/error.h"
#include "datasync/card.h"

#include <cstdint>

namespace DataSynchronization {

class CardPublisher {
public:
    virtual ~CardPublisher() = default;
    // Takes one outgoing card; the publisher keeps a copy, which shares the card's blobs.
    virtual void Publish(const Card& card) = 0;
};

// What PublishCards is asked for.
enum PublicationMode : uint32_t {
    kInformationalCards = 0,  // the cards that attaching to a master returns
    kDumpCards = 1,           // the machine-state dump that follows an attachment
};

class SiteCardHandler {
public:
    virtual ~SiteCardHandler() = default;
    // One incoming card of the handler's type.
    virtual Common::Error HandleCard(const Card& card) = 0;
    // The component's cards for the mode (PublicationMode); any other mode publishes nothing.
    virtual Common::Error PublishCards(uint32_t mode, CardPublisher& publisher) = 0;
    // Forgets what belongs to the current master.
    virtual Common::Error ResetHandler() = 0;
    // The "Inbox" merged `incoming` into the still pending card `pending` of the same object.
    virtual Common::Error CardsMerged(const Card& pending, const Card& incoming) = 0;
};

}  // namespace DataSynchronization
