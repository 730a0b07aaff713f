#include "datasync/card_handler_registry.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "datasync/sync_error.h"

#include <exception>
#include <string>

namespace DataSynchronization {

namespace {

const char16_t kHandlerNotFoundFallback[] = u"No card handler was found for the object type \"{0}\".";

bool Succeeded(const Common::Error& result) { return result.Code() == Common::Error::NoError().Code(); }

}  // namespace

CardHandlerRegistry::CardHandlerRegistry() : m_log(CreateFileCardsLogger()) {}

CardHandlerRegistry::CardHandlerRegistry(std::unique_ptr<CardsLogger> log) : m_log(std::move(log)) {}

CardHandlerRegistry::~CardHandlerRegistry() { m_log.reset(); }

void CardHandlerRegistry::AddHandler(uint32_t cardType, SiteCardHandler* handler)
{
    if (!handler)
        return;
    Common::CriticalSectionGuard hold(m_lock);
    m_handlers.emplace(cardType, handler);
}

void CardHandlerRegistry::RemoveHandler(uint32_t cardType, SiteCardHandler* handler)
{
    Common::CriticalSectionGuard hold(m_lock);
    auto it = m_handlers.find(cardType);
    if (it != m_handlers.end() && it->second == handler)
        m_handlers.erase(it);
}

SiteCardHandler* CardHandlerRegistry::FindHandler(uint32_t cardType)
{
    Common::CriticalSectionGuard hold(m_lock);
    auto it = m_handlers.find(cardType);
    if (it != m_handlers.end() && it->second)
        return it->second;
    Core::TokenReplacer replacer;
    replacer.SetToken(u"{0}", Common::Utf8ToWide(std::to_string(cardType)));
    replacer.Replace(
        Common::MessageCatalogue::StringOr(ErrorCode::kTextHandlerNotFound, kHandlerNotFoundFallback));
    Common::Error e(0x00b2012300000001ull, ErrorCode::kHandlerNotFound, replacer.GetText());
    e.SetParameter("ObjectType", static_cast<int64_t>(cardType));
    throw e;
}

Common::Error CardHandlerRegistry::ProcessCard(const Card& card)
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        Common::Error result = FindHandler(card.ObjectType)->HandleCard(card);
        m_log->LogCard(card, Succeeded(result));
        return result;
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error CardHandlerRegistry::NotifyMerged(const Card& pending, const Card& incoming)
{
    Common::CriticalSectionGuard hold(m_lock);
    try {
        Common::Error result = FindHandler(incoming.ObjectType)->CardsMerged(pending, incoming);
        m_log->LogCard(incoming, Succeeded(result));
        return result;
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error CardHandlerRegistry::ResetHandlers()
{
    Common::CriticalSectionGuard hold(m_lock);
    // Walked by key, so that a handler that removes an entry while it resets leaves the walk
    // on firm ground.
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
        const uint32_t type = it->first;
        try {
            it->second->ResetHandler();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
        } catch (const std::exception& e) {
            Common::Error error(0x00b2012300000002ull, 1, e.what());
            error.SetParameter("ObjectType", static_cast<int64_t>(type));
            Common::Trace::LogError(Common::Trace::kError, error);
        }
        it = m_handlers.upper_bound(type);
    }
    return Common::Error::NoError();
}

}  // namespace DataSynchronization
