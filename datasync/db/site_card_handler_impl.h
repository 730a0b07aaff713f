#pragma once
// DataSynchronization::DB::SiteCardHandlerImpl: the card handler of card type N whose
// objects are records T keyed by Guid. It supplies the site operations that are the same for
// every card type: publication by mode, reset and the merge notice, which reach the three
// operations that the concrete handler supplies and the hooks of CardHandlerTemplate.
// HandleCard, the operation that reads the payload, is the concrete handler's;
// HandleIncomingCard is the whole of it for a handler whose effects lie in the hooks.
//
// The site operations return what the handler's own code throws as a Common::Error; any
// other exception passes to the caller.
#include "datasync/site_card_handler.h"

#include <cstdint>

namespace DataSynchronization {
namespace DB {

// The reactions of a handler to the changes of one object. Each does nothing here; the
// concrete handler overrides those it needs and reports a failure by throwing a
// Common::Error. The first four are called only by the concrete handler's own code.
template <class T, class Guid, uint32_t N>
class CardHandlerTemplate {
public:
    virtual ~CardHandlerTemplate() = default;

    virtual void OnCreate(const T& /*object*/) {}
    virtual void OnAssign(const T& /*object*/) {}
    virtual void OnDelete(const Guid& /*id*/, const Card& /*card*/) {}
    virtual void OnRetrieve(const Guid& /*id*/, const Card& /*card*/) {}
    // The master created the object and deleted it again before the agent handled either
    // card: the "Inbox" has dropped both.
    virtual void OnCreateCancelled(const Guid& /*id*/) {}
};

template <class T, class Guid, uint32_t N>
class SiteCardHandlerImpl : public SiteCardHandler, public CardHandlerTemplate<T, Guid, N> {
public:
    static constexpr uint32_t kCardType = N;

    // Mode 0 publishes the informational cards, mode 1 the dump cards; any other mode
    // publishes nothing and succeeds.
    Common::Error PublishCards(uint32_t mode, CardPublisher& publisher) override
    {
        try {
            if (mode == kInformationalCards)
                PublishInformationalCards(publisher);
            else if (mode == kDumpCards)
                PublishDumpCards(publisher);
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error::NoError();
    }

    Common::Error ResetHandler() override
    {
        try {
            ResetState();
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error::NoError();
    }

    // Only a pending creation followed by a deletion cancels anything.
    Common::Error CardsMerged(const Card& pending, const Card& incoming) override
    {
        if (pending.Verb != PERFORM_CREATE || incoming.Verb != PERFORM_DELETE)
            return Common::Error::NoError();
        try {
            this->OnCreateCancelled(Guid(incoming.ObjectID));
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error::NoError();
    }

protected:
    // The handling of an incoming card whose effect lies in the hooks: a card of another
    // type is code 1 "Received a card of unexpected type"; else `current` takes its ObjectID
    // and its verb calls the hook (the object of a create or assign card read by `unpack`,
    // SharedBlob -> T); a verb outside 1 to 4 is code 1 "Received a card with unsupported
    // verb". A Common::Error of the reader or a hook is the result. The sites are the
    // concrete handler's raising sites of the two refusals.
    template <class Unpack>
    Common::Error HandleIncomingCard(const Card& card, Guid& current, Unpack unpack, uint64_t siteUnexpectedType,
                                     uint64_t siteUnsupportedVerb)
    {
        try {
            if (card.ObjectType != N)
                return Common::Error(siteUnexpectedType, 1, "Received a card of unexpected type");
            current = Guid(card.ObjectID);
            switch (card.Verb) {
            case PERFORM_CREATE:
                this->OnCreate(unpack(card.Object));
                break;
            case PERFORM_ASSIGN:
                this->OnAssign(unpack(card.Object));
                break;
            case PERFORM_RETRIEVE:
                this->OnRetrieve(current, card);
                break;
            case PERFORM_DELETE:
                this->OnDelete(current, card);
                break;
            default:
                return Common::Error(siteUnsupportedVerb, 1, "Received a card with unsupported verb");
            }
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error::NoError();
    }

    virtual void PublishInformationalCards(CardPublisher& publisher) = 0;
    virtual void PublishDumpCards(CardPublisher& publisher) = 0;
    virtual void ResetState() = 0;
};

}  // namespace DB
}  // namespace DataSynchronization
