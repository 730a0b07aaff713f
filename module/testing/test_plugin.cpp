// Component plugins for the tests of the component-model provider, one source built in
// several forms (one macro each):
//   TEST_PLUGIN_NONE     no exports at all;
//   TEST_PLUGIN_BOTH     version 7; its initialisation appends component 901;
//   TEST_PLUGIN_THROWS   its initialisation appends component 902, then throws a
//                        Common::Error 0x00EE0123;
//   TEST_PLUGIN_FINDS    built by another compiler: its initialisation looks, through each
//                        entry's interface registry, for the keys that the module registered,
//                        and appends component 9000 + 10 x (entries whose registry answers
//                        the ComponentManagement::Component key with the component itself)
//                        + (1 when an entry answers the SecurityManagement::SecurityManager
//                        key).
#include "binding/component.h"
#include "binding/component_model_provider.h"

#include <cstdint>
#include <memory>
#include <string>

#if defined(TEST_PLUGIN_THROWS)
#include "common/error.h"
#endif

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace SecurityManagement {
class SecurityManager;
}  // namespace SecurityManagement

namespace {

class PluginComponent : public ComponentManagement::Component {
public:
    explicit PluginComponent(uint32_t number) : m_number(number) { Register<ComponentManagement::Component>(this); }
    uint32_t GetNumber() const override { return m_number; }
    std::string GetName() const override { return "PluginComponent"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

private:
    uint32_t m_number;
};

[[maybe_unused]] void Append(Core::ComponentList& list, uint32_t number)
{
    Core::ComponentListEntry entry;
    entry.component.reset(new PluginComponent(number));
    list.push_back(std::move(entry));
}

}  // namespace

#if !defined(TEST_PLUGIN_NONE)
PLUGIN_EXPORT uint32_t ComponentGetPluginVersion() { return 7; }

PLUGIN_EXPORT intptr_t ComponentInitializePlugin(void* argument)
{
    Core::ComponentList& list = *static_cast<Core::ComponentList*>(argument);
#if defined(TEST_PLUGIN_BOTH)
    Append(list, 901);
#elif defined(TEST_PLUGIN_THROWS)
    Append(list, 902);
    throw Common::Error(0x00EE012300000001ull, 0x00EE0123, "the test plugin cannot start");
#elif defined(TEST_PLUGIN_FINDS)
    uint32_t answered = 0, security = 0;
    for (const Core::ComponentListEntry& entry : list) {
        if (entry.component->Find<ComponentManagement::Component>() == entry.component.get())
            ++answered;
        if (entry.component->Find<SecurityManagement::SecurityManager>())
            security = 1;
    }
    Append(list, 9000 + 10 * answered + security);
#endif
    return 1;
}
#endif
