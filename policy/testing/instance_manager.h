#pragma once
// Stand-in, until the instance manager's own declarations exist: the instance record and
// the interface of component 129 in the shape the policy logic uses. To be replaced by them.
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace InstanceManagement {

constexpr uint32_t kInstanceManagerId = 129;

struct Instance {
    Common::GUID ID;
    uint32_t Type = 0;
    std::map<std::string, std::u16string> Parameters;
};

class InstanceManager {
public:
    virtual ~InstanceManager() = default;
    virtual Common::Error GetList(const std::list<Common::GUID>& ids, std::list<Instance>& result) = 0;
    virtual Common::Error RefreshInstance(const Common::GUID& id) = 0;
};

}  // namespace InstanceManagement
