#include "core/service/component_manager.h"

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "core/service/service_error.h"

#include <exception>

namespace Core {

namespace {

enum : uint64_t {
    kSiteRequiredMissing = 0x00B9010200000001ull,
    kSiteRequiringMissing = 0x00B9010200000002ull,
    kSiteWalkMissing = 0x00B9010200000003ull,
    kSiteDeinitStd = 0x00B9010200000004ull,
    kSiteDeinitError = 0x00B9010200000005ull,
};

Common::Error NotFound(uint64_t site, uint32_t number)
{
    Common::Error e = Common::Error::FromCatalogue(site, ServiceErrorCode::kComponentNotFound,
                                                   ServiceErrorCode::kTextComponentNotFound);
    e.SetParameter("component", static_cast<int64_t>(number));
    return e;
}

}  // namespace

ComponentManagement::Component* ComponentManager::GetComponent(uint32_t number)
{
    auto it = m_entries.find(number);
    return it == m_entries.end() ? nullptr : it->second.component.get();
}

std::vector<uint32_t> ComponentManager::GetComponentNumbers()
{
    std::vector<uint32_t> numbers;
    for (const auto& e : m_entries)
        numbers.push_back(e.first);
    return numbers;
}

void ComponentManager::RegisterComponent(std::unique_ptr<ComponentManagement::Component> component)
{
    if (!component)
        return;
    uint32_t number = component->GetNumber();
    if (m_entries.count(number))
        return;  // the first one registered stays; this one goes with the pointer
    Entry entry;
    entry.component.reset(component.release());
    m_entries.emplace(number, std::move(entry));
}

void ComponentManager::RequireComponent(uint32_t requiring, uint32_t required)
{
    if (!m_entries.count(required))
        throw NotFound(kSiteRequiredMissing, required);
    auto it = m_entries.find(requiring);
    if (it == m_entries.end())
        throw NotFound(kSiteRequiringMissing, requiring);
    it->second.required.insert(required);
}

void ComponentManager::Visit(uint32_t number, std::set<uint32_t>& visited,
                             ComponentManagement::ComponentWalker& walker)
{
    if (!visited.insert(number).second)
        return;
    auto it = m_entries.find(number);
    if (it == m_entries.end())
        throw NotFound(kSiteWalkMissing, number);
    // A copy: the walker may add requirements while it visits.
    std::set<uint32_t> required = it->second.required;
    for (uint32_t r : required)
        Visit(r, visited, walker);
    walker.Visit(*it->second.component);
}

void ComponentManager::ForEachComponent(ComponentManagement::ComponentWalker& walker)
{
    std::set<uint32_t> visited;
    for (uint32_t number : GetComponentNumbers())
        Visit(number, visited, walker);
}

void ComponentManager::InitializeComponents()
{
    for (auto& e : m_entries) {
        e.second.component->Initialize(this);
        e.second.initialized = true;
    }
}

void ComponentManager::PostInitializeComponents()
{
    for (auto& e : m_entries)
        e.second.component->PostInitialize();
}

void ComponentManager::DeinitializeComponents(bool verbose)
{
    for (auto& e : m_entries) {
        if (!e.second.initialized)
            continue;
        try {
            e.second.component->Deinitialize();
        } catch (const Common::Error& failure) {
            if (verbose) {
                std::u16string text;
                TokenReplacer::Format(text, u"Error in component {0} during server components deinitialize.", e.first);
                Common::Error error(kSiteDeinitError, ServiceErrorCode::kComponentDeinitialize, text);
                Common::Trace::LogError(Common::Trace::kWarning, error.SetCause(failure));
            }
        } catch (const std::exception& failure) {
            if (verbose) {
                std::u16string text;
                TokenReplacer::Format(text, u"Error in component {0} during server components deinitialize: {1}.",
                                      e.first, failure.what());
                Common::Trace::LogError(Common::Trace::kWarning,
                                        Common::Error(kSiteDeinitStd, ServiceErrorCode::kComponentDeinitialize, text));
            }
        }
    }
}

}  // namespace Core
