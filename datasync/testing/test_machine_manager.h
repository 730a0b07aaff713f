#pragma once
// Test support: a machine manager (component 145) whose machine has the given name and
// OSCaps 0, so that the security manager lets its trusted services change. Everything else
// succeeds and tells nothing. Tests and test modules only.
#include "binding/component.h"
#include "core/records/machine_manager.h"

#include <string>

namespace DataSyncTesting {

class TestMachineManager : public ComponentManagement::Component, public MachineManagement::MachineManager {
public:
    explicit TestMachineManager(const std::u16string& name) : m_name(name)
    {
        Register<ComponentManagement::Component>(this);
        Register<MachineManagement::MachineManager>(this);
    }
    uint32_t GetNumber() const override { return MachineManagement::kMachineManagerId; }
    std::string GetName() const override { return "MachineManager"; }
    uint64_t GetInterfaceVersion() const override { return 3; }

    Common::Error GetMachineID(Common::GUID&) const override { return Common::Error(); }
    Common::Error GetMachineInfo(MachineManagement::MachineInfo& info) const override
    {
        info.Name = m_name;
        info.OS.OSCaps = 0;
        return Common::Error();
    }
    Common::Error SetMachineData(const MachineManagement::MachineData&) override { return Common::Error(); }
    Common::Error GetMachineData(MachineManagement::MachineData&) const override { return Common::Error(); }
    Common::Error SetStandalone() override { return Common::Error(); }

private:
    std::u16string m_name;
};

}  // namespace DataSyncTesting
