#pragma once
// MachineNotify::MachineBleat: the wake-up notice to the master after the service has
// started on an attached machine. Run by the site's background executor: it waits 10 s,
// makes a reporter for the master and reports the machine's identifier and description
// once. A failure (no connection, or an error answered) is logged at level 3 as 0xB2000B
// (catalogue text 2275) with the failure as its cause; nothing leaves Execute.
//
// MachineNotify::MachineReporter, the reporter, belongs to the machine subsystem above this
// one, which installs its factory at start-up (SetMachineReporterFactory). Until then every
// reporter fails as a master that cannot be reached: 0x910001, catalogue text 470.
#include "common/error.h"
#include "common/guid.h"
#include "core/records/machine_manager.h"
#include "core/zul/command.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace MachineNotify {

class MachineReporter {
public:
    virtual ~MachineReporter() = default;
    virtual Common::Error Report(const Common::GUID& id, const MachineManagement::MachineInfo& info) = 0;
};

// The reporter for the master's name; throws Common::Error when none can be made.
typedef boost::function<std::unique_ptr<MachineReporter>(const std::string& master)> MachineReporterFactory;
// Installs the factory; an empty one puts the default back.
void SetMachineReporterFactory(const MachineReporterFactory& factory);
// A reporter from the installed factory (or the default's error, thrown).
std::unique_ptr<MachineReporter> CreateMachineReporter(const std::string& master);

class MachineBleat : public ZUL::Command {
public:
    // Waits for the milliseconds given; false when the service stops first, and the notice
    // is then not sent.
    typedef boost::function<bool(uint32_t ms)> Sleep;
    static constexpr uint32_t kDelayMs = 10000;

    // `sleep` empty: the thread sleeps.
    MachineBleat(const std::string& master, const Common::GUID& machine, const MachineManagement::MachineInfo& info,
                 const Sleep& sleep = Sleep());

    void Execute() override;

private:
    std::string m_master;
    Common::GUID m_machine;
    MachineManagement::MachineInfo m_info;
    Sleep m_sleep;
};

}  // namespace MachineNotify
