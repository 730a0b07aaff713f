#pragma once
// The information of a test component whose routines end when their call is cancelled: the
// component's table (Core::ComponentInfoImpl) with the graceful-cancel property, which lets
// callers cancel its calls. Tests only.
#include "binding/component_info.h"

#include <cstdint>

namespace EndToEnd {

template <uint32_t Component>
class GracefulCancelInfo : public Core::ComponentInfo {
public:
    uint32_t GetComponentId() const override { return Table().GetComponentId(); }
    bool IsInfrastructural() const override { return Table().IsInfrastructural(); }
    void GetMethodInfo(Common::Error& result, uint32_t methodId, uint64_t& entry) const override
    {
        Table().GetMethodInfo(result, methodId, entry);
    }
    uint64_t GetHighestVersion() const override { return Table().GetHighestVersion(); }
    uint64_t GetLowestVersion() const override { return Table().GetLowestVersion(); }
    uint64_t GetGracefulCancel() const override { return 1; }

private:
    static const Core::ComponentInfo& Table() { return Core::ComponentInfoImpl<Component>::Instance(); }
};

}  // namespace EndToEnd
