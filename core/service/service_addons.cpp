#include "core/service/service_addons.h"

#include "common/trace.h"
#include "core/service/addons_loader.h"

namespace Core {

ServiceAddOnState::ServiceAddOnState() = default;
ServiceAddOnState::~ServiceAddOnState() = default;

void ServiceAddOnLifeCycleExtractor::HandleAddon(ServiceAddOn& addon)
{
    boost::shared_ptr<ServiceAddOnLifeCycle> lifeCycle = addon.CreateLifeCycle(m_manager);
    if (!lifeCycle)
        return;
    Common::Error result = lifeCycle->Start();
    if (result.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kError, result);
        return;
    }
    m_started.push_back(lifeCycle);
}

void LoadServiceAddons(ServiceAddOnState& state, ComponentManagement::ComponentManager& manager)
{
    // The objects of the modules that go must go first.
    StopServiceAddons(state);
    state.loader.reset();
    if (state.folder.empty())
        AddonsLoader::LoadFromConfiguration(state.loader);
    else
        AddonsLoader::LoadFromConfiguration(state.loader, state.folder);
    if (!state.loader)
        return;
    ServiceAddOnLifeCycleExtractor extractor(manager, state.started);
    AddonHandlerImpl<ServiceAddOn> handler(extractor);
    state.loader->ForEachAddon(handler);
}

void StopServiceAddons(ServiceAddOnState& state)
{
    for (const auto& lifeCycle : state.started) {
        Common::Error result = lifeCycle->Stop();
        if (result.IsFailure())
            Common::Trace::LogError(Common::Trace::kError, result);
    }
    state.started.clear();
}

}  // namespace Core
