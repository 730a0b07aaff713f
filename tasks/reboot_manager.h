#pragma once
// RebootManagement::RebootManager: the reboot manager, component 207, which another module of
// the host registers. The task manager uses it to carry files through a restart of the
// machine, to have the machine restarted and to learn whether a restart is pending.
//
// What callers rely on: files added under an identifier are present in the restarted system
// once that identifier is completed; completing a job's identifier restarts the machine,
// while completing a data storage's identifier only stages its files; IsRestartPending
// answers true from a restart request until the restart. Where the files go and how the
// restart is done are the reboot manager's own affair.
//
// The operations keep their slot order (slot 2 is not used), since the implementation lives
// in another module.
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ComponentManagement {
class ComponentManager;
}

namespace RebootManagement {

constexpr uint32_t kRebootManagerId = 207;

class RebootManager {
public:
    virtual ~RebootManager();
    // Adds a file to carry through the restart under the identifier: its name (in the
    // restarted system) and its contents.
    virtual Common::Error AddFile(const Common::GUID& id, const std::u16string& fileName,
                                  const std::vector<uint8_t>& contents) = 0;
    // The unused slot; nothing calls it.
    virtual void Reserved() {}
    // Every file of the identifier has been added.
    virtual Common::Error Complete(const Common::GUID& id) = 0;
    virtual bool IsRestartPending() = 0;
};

// The reboot manager that component 207 offers, or null when the component is not
// registered or does not offer the interface.
RebootManager* FindRebootManager(ComponentManagement::ComponentManager& manager);

}  // namespace RebootManagement

namespace TaskManagement {

namespace ErrorCode {
enum : uint32_t {
    // The reboot manager is not there (catalogue text 2312).
    kNoRebootManager = 0x900004,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kNoRebootManager = 2312,
};
}  // namespace CatalogueText

// 0x900004 with text 2312: what every use of a missing reboot manager fails with.
Common::Error NoRebootManager(uint64_t site);

}  // namespace TaskManagement
