#include "machine/install.h"

#include "datasync/machine_bleat.h"
#include "datasync/sync_records.h"
#include "machine/machine_records.h"
#include "machine/machine_reporter.h"

namespace MachineManagement {

namespace {

std::unique_ptr<MachineNotify::MachineReporter> Reporter(const std::string& master)
{
    return std::unique_ptr<MachineNotify::MachineReporter>(new MachineNotify::MachineReporterProxy(master));
}

}  // namespace

void Install()
{
    DataSynchronization::MachineInfoCodec codec;
    codec.save = [](Serialization::Serializer& s, const MachineInfo& info) { SaveMachineInfo(s, info); };
    codec.load = [](Serialization::Deserializer& d, MachineInfo& info) { LoadMachineInfo(d, info); };
    DataSynchronization::SetMachineInfoCodec(codec);
    MachineNotify::SetMachineReporterFactory(&Reporter);
}

}  // namespace MachineManagement
