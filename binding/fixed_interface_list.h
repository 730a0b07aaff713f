#pragma once
// The interface lists that stand in for a service's own list when the service is too old
// to report one: per service kind (33 the management server, 34 the storage server, 35
// this agent service) the components it serves, each at interface version 1 (lowest 1, no
// features).
#include "binding/service_manager.h"
#include "common/error.h"

#include <cstdint>
#include <vector>

namespace Binding {

// Replaces the list's contents with the fixed list of the kind. Any other kind gives
// 0xAD0004 and leaves the list as it was.
void GetFixedInterfaceList(Common::Error& result, uint32_t kind, std::vector<ServiceManagement::InterfaceInfo>& list);

}  // namespace Binding
