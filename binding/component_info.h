#pragma once
// Core::ComponentInfo: what the module knows of a component it serves or calls: its
// number, its method table and the range of interface versions it implements.
//
// ComponentInfoImpl<N> is the one info of component N, a function-local static made on
// first use. Every method entry holds the words 0 (low: the access kind) and 1 (high: the
// impersonation flag). The infos of the components that the module calls through proxies
// are entered into a process-wide registry during static initialisation.
#include "common/error.h"

#include <cstdint>

namespace Core {

class ComponentInfo {
public:
    virtual uint32_t GetComponentId() const = 0;
    // Whether the component's calls are infrastructural rather than business calls.
    virtual bool IsInfrastructural() const = 0;
    // For a method number from 1 to the method count: writes its entry and sets the result
    // to success. Any other number sets Common::Error 0xB9000C and leaves `entry` alone.
    virtual void GetMethodInfo(Common::Error& result, uint32_t methodId, uint64_t& entry) const = 0;
    virtual uint64_t GetHighestVersion() const = 0;
    virtual uint64_t GetLowestVersion() const = 0;
    // A further property (read as the graceful-cancel flag); 0 for every component here.
    virtual uint64_t GetGracefulCancel() const = 0;
    virtual ~ComponentInfo() = default;
};

// The entry of every method of the module's tables.
constexpr uint64_t kDefaultMethodEntry = 1ull << 32;
inline uint32_t MethodEntryAccessKind(uint64_t entry) { return static_cast<uint32_t>(entry); }
inline uint32_t MethodEntryImpersonation(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }

// The constants of one component's info; defined for every component number of the module.
template <uint32_t N>
struct ComponentInfoTraits;

#define CORE_COMPONENT_INFO_TRAITS(number, methods, highest, infrastructural) \
    template <>                                                              \
    struct ComponentInfoTraits<number> {                                     \
        static constexpr uint32_t kMethodCount = methods;                    \
        static constexpr uint64_t kHighestVersion = highest;                 \
        static constexpr bool kInfrastructural = infrastructural;            \
    }

CORE_COMPONENT_INFO_TRAITS(17, 1, 1, false);    // a one-method component
CORE_COMPONENT_INFO_TRAITS(129, 5, 2, false);   // InstanceManager
CORE_COMPONENT_INFO_TRAITS(132, 5, 1, true);    // EventManager
CORE_COMPONENT_INFO_TRAITS(143, 4, 2, true);    // JobManager
CORE_COMPONENT_INFO_TRAITS(144, 10, 3, false);  // TaskManager
CORE_COMPONENT_INFO_TRAITS(145, 5, 3, false);   // MachineManager
CORE_COMPONENT_INFO_TRAITS(146, 10, 2, false);  // FileManager
CORE_COMPONENT_INFO_TRAITS(149, 20, 3, false);  // disk manager (called only)
CORE_COMPONENT_INFO_TRAITS(154, 12, 3, false);  // a twelve-method component
CORE_COMPONENT_INFO_TRAITS(161, 20, 3, false);  // ArchiveManager (called only)
CORE_COMPONENT_INFO_TRAITS(162, 8, 3, false);   // PolicyManager
CORE_COMPONENT_INFO_TRAITS(163, 2, 3, false);   // file-backup manager (called only)
CORE_COMPONENT_INFO_TRAITS(167, 2, 1, false);   // CommandLineManager
CORE_COMPONENT_INFO_TRAITS(178, 5, 1, true);    // sync site and slot
CORE_COMPONENT_INFO_TRAITS(179, 4, 3, false);   // LogViewManager
CORE_COMPONENT_INFO_TRAITS(182, 2, 3, false);   // ConfigurationManager
CORE_COMPONENT_INFO_TRAITS(186, 2, 1, true);    // Progresses
CORE_COMPONENT_INFO_TRAITS(189, 12, 3, false);  // migration manager (called only)
CORE_COMPONENT_INFO_TRAITS(192, 1, 1, false);   // MediaBuilderManager
CORE_COMPONENT_INFO_TRAITS(198, 1, 1, false);   // ServiceCallsManager
CORE_COMPONENT_INFO_TRAITS(202, 9, 3, false);   // a nine-method component
CORE_COMPONENT_INFO_TRAITS(205, 9, 2, true);    // SecurityManager
CORE_COMPONENT_INFO_TRAITS(219, 1, 2, false);   // RedirectManager
CORE_COMPONENT_INFO_TRAITS(221, 1, 2, true);    // ServiceManager
CORE_COMPONENT_INFO_TRAITS(225, 1, 1, false);   // SysinfoManager

#undef CORE_COMPONENT_INFO_TRAITS

namespace Detail {
// The out-of-table result of component `componentId` (its own raising site).
Common::Error MethodOutsideTable(uint32_t componentId);
}  // namespace Detail

template <uint32_t N>
class ComponentInfoImpl : public ComponentInfo {
public:
    typedef ComponentInfoTraits<N> Traits;

    static ComponentInfoImpl& Instance()
    {
        static ComponentInfoImpl info;
        return info;
    }

    uint32_t GetComponentId() const override { return N; }
    bool IsInfrastructural() const override { return Traits::kInfrastructural; }
    void GetMethodInfo(Common::Error& result, uint32_t methodId, uint64_t& entry) const override
    {
        if (methodId == 0 || methodId > Traits::kMethodCount) {
            result = Detail::MethodOutsideTable(N);
            return;
        }
        entry = m_methods[methodId - 1];
        result = Common::Error::NoError();
    }
    uint64_t GetHighestVersion() const override { return Traits::kHighestVersion; }
    uint64_t GetLowestVersion() const override { return 1; }
    uint64_t GetGracefulCancel() const override { return 0; }

private:
    ComponentInfoImpl()
    {
        for (uint64_t& e : m_methods)
            e = kDefaultMethodEntry;
    }

    uint64_t m_methods[Traits::kMethodCount];
};

// Enters an info under its component number; a later registration of the same number
// replaces the earlier one. The info must live until the process ends.
void RegisterComponentInfo(ComponentInfo& info);
// The info registered under a number, or null.
ComponentInfo* FindComponentInfo(uint32_t componentId);

}  // namespace Core
