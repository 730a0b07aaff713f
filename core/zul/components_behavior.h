#pragma once
// The module's components behaviour: which of the three module kinds this build is, from
// the resource setting "components_behavior" compared with the kinds' catalogue texts
// ("QRV", "ZDM", "KTP").
#include <cstdint>

namespace ZUL {

class ComponentsBehavior {
public:
    explicit constexpr ComponentsBehavior(uint32_t code) : m_code(code) {}
    constexpr uint32_t Code() const { return m_code; }
    friend constexpr bool operator==(ComponentsBehavior a, ComponentsBehavior b) { return a.m_code == b.m_code; }
    friend constexpr bool operator!=(ComponentsBehavior a, ComponentsBehavior b) { return a.m_code != b.m_code; }

private:
    uint32_t m_code;
};

// "QRV" (catalogue text 2212), "ZDM" (2208) and "KTP" (2210).
constexpr ComponentsBehavior kBehaviorQrv{1};
constexpr ComponentsBehavior kBehaviorZdm{2};
constexpr ComponentsBehavior kBehaviorKtp{3};

// Throws Common::Error (code ZUL::ErrorCode::kComponentsBehavior) "Components behavior not
// defined in resource" when the setting is missing, and "Components behavior not defined"
// when it is none of the three texts (compared exactly).
ComponentsBehavior GetComponentsBehavior();

}  // namespace ZUL
