#include "binding/component_info.h"

#include "binding/binding_error.h"
#include "common/sync.h"

#include <map>

namespace Core {

Common::Error Detail::MethodOutsideTable(uint32_t componentId)
{
    // One raising site per component info.
    return Common::Error(0x00AD010600000000ull | componentId, Binding::ErrorCode::kMethodOutsideTable);
}

namespace {

struct InfoRegistry {
    Common::CriticalSection section;
    std::map<uint32_t, ComponentInfo*> infos;
};

// Made on first use by whichever static initialiser comes first (the language serialises
// that creation); it lives until the process ends.
InfoRegistry& Registry()
{
    static InfoRegistry registry;
    return registry;
}

}  // namespace

void RegisterComponentInfo(ComponentInfo& info)
{
    InfoRegistry& r = Registry();
    Common::CriticalSectionGuard hold(r.section);
    r.infos[info.GetComponentId()] = &info;
}

ComponentInfo* FindComponentInfo(uint32_t componentId)
{
    InfoRegistry& r = Registry();
    Common::CriticalSectionGuard hold(r.section);
    auto it = r.infos.find(componentId);
    return it == r.infos.end() ? nullptr : it->second;
}

namespace {

// The components that the module calls through proxies.
template <uint32_t N>
struct Registration {
    Registration() { RegisterComponentInfo(ComponentInfoImpl<N>::Instance()); }
};

const Registration<17> kRegistration17;
const Registration<132> kRegistration132;
const Registration<143> kRegistration143;
const Registration<149> kRegistration149;
const Registration<154> kRegistration154;
const Registration<161> kRegistration161;
const Registration<163> kRegistration163;
const Registration<186> kRegistration186;
const Registration<189> kRegistration189;
const Registration<198> kRegistration198;
const Registration<219> kRegistration219;
const Registration<221> kRegistration221;

}  // namespace

}  // namespace Core
