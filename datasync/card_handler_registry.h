#pragma once
// DataSynchronization::CardHandlerRegistry: the sync site's table of card handlers, one per
// card type, and the incoming-cards log. Each incoming card goes to the handler of its type
// and is then logged with the outcome; merge notices of the "Inbox" go the same way.
//
// Handlers are not owned: their owners publish and unpublish them. The first handler entered
// for a type stays until it is removed; a second one is ignored without an error.
//
// Every operation holds the registry's lock (re-entrant) for its whole duration, so at most
// one handler runs at a time and no handler is removed while it runs. The site takes its own
// handler lock before this one, never after. ProcessCard and NotifyMerged return every
// Common::Error as their result; a card whose handler could not be found or threw is not
// logged. ResetHandlers never fails.
#include "common/error.h"
#include "common/sync.h"
#include "datasync/card.h"
#include "datasync/cards_logger.h"
#include "datasync/site_card_handler.h"

#include <cstdint>
#include <map>
#include <memory>

namespace DataSynchronization {

class CardHandlerRegistry {
public:
    // Opens the incoming-cards log (CreateFileCardsLogger); its failure is thrown.
    CardHandlerRegistry();
    // Logs to the given logger.
    explicit CardHandlerRegistry(std::unique_ptr<CardsLogger> log);
    ~CardHandlerRegistry();
    CardHandlerRegistry(const CardHandlerRegistry&) = delete;
    CardHandlerRegistry& operator=(const CardHandlerRegistry&) = delete;

    // Enters the handler unless the type has one; a null handler is not entered.
    void AddHandler(uint32_t cardType, SiteCardHandler* handler);
    // Removes the type's entry when it holds this very handler.
    void RemoveHandler(uint32_t cardType, SiteCardHandler* handler);
    // The type's handler; throws 0xB20009 (catalogue text 2278, the type in "{0}") when it
    // has none.
    SiteCardHandler* FindHandler(uint32_t cardType);

    // Hands the card to its type's handler and logs it, handled when the handler succeeded.
    Common::Error ProcessCard(const Card& card);
    // Tells the handler of the new card's type of the merge and logs the new card.
    Common::Error NotifyMerged(const Card& pending, const Card& incoming);
    // Resets every handler in ascending type order. What a handler returns is dropped and
    // what it throws is logged at level 4; the walk goes on and the result is success.
    Common::Error ResetHandlers();

private:
    std::map<uint32_t, SiteCardHandler*> m_handlers;
    Common::CriticalSection m_lock;
    std::unique_ptr<CardsLogger> m_log;
};

}  // namespace DataSynchronization
