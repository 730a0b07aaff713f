#pragma once
// Test support: InterfaceInfo records in one line. Tests only.
#include "binding/service_manager.h"

#include <cstdint>

namespace BindingTesting {

inline ServiceManagement::InterfaceInfo Info(uint32_t id, uint32_t version, uint32_t minVersion, uint32_t features)
{
    ServiceManagement::InterfaceInfo i;
    i.ID = id;
    i.Version = version;
    i.MinVersion = minVersion;
    i.Features = features;
    return i;
}

}  // namespace BindingTesting
