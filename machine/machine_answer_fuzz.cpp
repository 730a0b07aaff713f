// Feeds arbitrary bytes, as a management server or a master's card may send them, to the
// two readers of outside machine data: the answer of a machine report (the first two bytes
// choose the message code's low bits, the rest is the answer's body) and the object of an
// incoming machine card. Nothing may crash, allocate without bound or fail other than by
// Common::Error. A machine that reads is written again, and from its second reading on must
// read back the same (the first writing may normalise line ends in texts).
#include "machine/machine_card_handler.h"
#include "machine/machine_reporter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    if (size >= 1) {
        const uint16_t code = (data[0] & 1) ? MachineNotify::kReportMessage : 1000;
        std::vector<uint8_t> packet;
        if (MachineNotify::ReadReportAnswer(code, data + 1, size - 1, packet)) {
            if (packet.size() + 3 != size)
                std::abort();
        }
        MachineNotify::ReadAnswerResult(packet);
        MachineNotify::ReadAnswerResult(std::vector<uint8_t>(data, data + size));
    }

    const DataSynchronization::SharedBlob object(new DataSynchronization::Blob(data, data + size));
    MachineManagement::Machine machine;
    try {
        machine = MachineManagement::MachineCardHandler::UnpackCardMachine(object);
    } catch (const Common::Error&) {
        return 0;
    }
    using MachineManagement::MachineCardHandler;
    MachineManagement::Machine second;
    try {
        second = MachineCardHandler::UnpackCardMachine(MachineCardHandler::PackCardMachine(machine));
    } catch (const Common::Error&) {
        // A text read from the packet that XML cannot carry back (a lone surrogate).
        return 0;
    }
    if (!(MachineCardHandler::UnpackCardMachine(MachineCardHandler::PackCardMachine(second)) == second))
        std::abort();
    return 0;
}
