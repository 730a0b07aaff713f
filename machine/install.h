#pragma once
// What the machine subsystem installs into data synchronisation when the module is entered:
// the writer and reader of the machine description inside the attachment result, and the
// reporter of the wake-up notice (MachineNotify::MachineReporterProxy to the master's name).
namespace MachineManagement {

// A second call changes nothing.
void Install();

}  // namespace MachineManagement
