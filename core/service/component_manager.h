#pragma once
// Core::ComponentManager: owns the service's components by number from registration until
// it is destroyed, records which component requires which, and drives the steps of their
// life: initialisation and the post-initialisation hook in ascending number, and
// deinitialisation of the initialised ones at stop.
//
// It has no lock: registration and the start steps run on the thread that starts the
// service, deinitialisation on the thread that stops it, and lookups from the server's
// threads only while the service runs; the start and stop order keeps these apart.
#include "binding/component.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace Core {

class ComponentManager : public ComponentManagement::ComponentManager {
public:
    ComponentManagement::Component* GetComponent(uint32_t number) override;
    std::vector<uint32_t> GetComponentNumbers() override;
    void RegisterComponent(std::unique_ptr<ComponentManagement::Component> component) override;
    void RequireComponent(uint32_t requiring, uint32_t required) override;
    void ForEachComponent(ComponentManagement::ComponentWalker& walker) override;

    // Each component in ascending number; a failure leaves the loop at once, the failing
    // component and all after it stay uninitialised.
    void InitializeComponents();
    void PostInitializeComponents();
    // Each initialised component in ascending number. A failure of one is logged (level
    // 3, code 0xB90001, naming the component) when `verbose`, and the next goes on; only a
    // failure that is neither a Common::Error nor a standard exception leaves the loop.
    void DeinitializeComponents(bool verbose);

private:
    struct Entry {
        boost::shared_ptr<ComponentManagement::Component> component;
        std::set<uint32_t> required;
        bool initialized = false;
    };
    void Visit(uint32_t number, std::set<uint32_t>& visited, ComponentManagement::ComponentWalker& walker);

    std::map<uint32_t, Entry> m_entries;
};

}  // namespace Core
