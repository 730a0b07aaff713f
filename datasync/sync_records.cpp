#include "datasync/sync_records.h"

#include "common/installed_hook.h"
#include "serialization/field_scope.h"

namespace DataSynchronization {

namespace {

// A field tolerates a failure only where no version is in force.
constexpr uint64_t kFieldsSince = 1;
// The version of the attachment result's nested records and of the machine description.
constexpr uint64_t kResultRecordVersion = 1;
constexpr uint64_t kMachineInfoVersion = 3;

Common::InstalledHook<MachineInfoCodec>& InstalledCodec()
{
    static Common::InstalledHook<MachineInfoCodec> codec;
    return codec;
}

MachineInfoCodec Codec() { return InstalledCodec().Get(); }

// Reads a nested record inside its field under the tolerance rule.
template <class T, class Reader>
void LoadNested(Serialization::Deserializer& d, const char* name, T& value, Reader reader)
{
    Serialization::TolerantRead(d, kFieldsSince, [&] {
        Serialization::DeserializerFieldScope field(d, name);
        reader(d, value);
        field.Close();
    });
}

}  // namespace

void SetMachineInfoCodec(const MachineInfoCodec& codec) { InstalledCodec().Set(codec); }

Serialization::Serializer& SaveSyncBindingInfo(Serialization::Serializer& s, const SyncBindingInfo& info)
{
    s.Write("MasterMachineID", info.MasterMachineID);
    s.Write("SlotMachineID", info.SlotMachineID);
    return s;
}

Serialization::Deserializer& LoadSyncBindingInfo(Serialization::Deserializer& d, SyncBindingInfo& info)
{
    Serialization::TolerantRead(d, kFieldsSince, [&] { d.Read("MasterMachineID", info.MasterMachineID); });
    Serialization::TolerantRead(d, kFieldsSince, [&] { d.Read("SlotMachineID", info.SlotMachineID); });
    return d;
}

Serialization::Serializer& SaveMasterInfo(Serialization::Serializer& s, const MasterInfo& master)
{
    s.Write("MasterMachineID", master.MasterMachineID);
    s.Write("MasterMachineName", master.MasterMachineName);
    return s;
}

Serialization::Deserializer& LoadMasterInfo(Serialization::Deserializer& d, MasterInfo& master)
{
    Serialization::TolerantRead(d, kFieldsSince, [&] { d.Read("MasterMachineID", master.MasterMachineID); });
    Serialization::TolerantRead(d, kFieldsSince, [&] { d.Read("MasterMachineName", master.MasterMachineName); });
    return d;
}

Serialization::Serializer& SaveAttachmentOptions(Serialization::Serializer& s, const AttachmentOptions& options)
{
    Serialization::SerializerFieldScope master(s, "Master");
    SaveMasterInfo(s, options.Master);
    master.Close();
    s.Write("AttachOnlyWhenDetached", options.AttachOnlyWhenDetached);
    return s;
}

Serialization::Deserializer& LoadAttachmentOptions(Serialization::Deserializer& d, AttachmentOptions& options)
{
    LoadNested(d, "Master", options.Master, LoadMasterInfo);
    Serialization::TolerantRead(d, kFieldsSince,
                                [&] { d.Read("AttachOnlyWhenDetached", options.AttachOnlyWhenDetached); });
    return d;
}

Serialization::Serializer& SaveAttachmentResult(Serialization::Serializer& s, const AttachmentResult& result)
{
    {
        Serialization::SerializerRecordScope owner(s, "OwnerMaster", kResultRecordVersion);
        SaveMasterInfo(s, result.OwnerMaster);
        owner.Close();
    }
    s.Write("IsAttachmentPerformed", result.IsAttachmentPerformed);
    {
        Serialization::SerializerRecordScope info(s, "MachineInfo", kResultRecordVersion);
        SaveInformationalCards(s, result.MachineInfo);
        info.Close();
    }
    return s;
}

Serialization::Deserializer& LoadAttachmentResult(Serialization::Deserializer& d, AttachmentResult& result)
{
    LoadNested(d, "OwnerMaster", result.OwnerMaster, LoadMasterInfo);
    Serialization::TolerantRead(d, kFieldsSince,
                                [&] { d.Read("IsAttachmentPerformed", result.IsAttachmentPerformed); });
    LoadNested(d, "MachineInfo", result.MachineInfo, LoadInformationalCards);
    return d;
}

Serialization::Serializer& SaveInformationalCards(Serialization::Serializer& s, const InformationalCards& cards)
{
    s.Write("ID", cards.ID);
    {
        Serialization::SerializerRecordScope info(s, "Info", kMachineInfoVersion);
        MachineInfoCodec codec = Codec();
        if (codec.save)
            codec.save(s, cards.Info);
        info.Close();
    }
    Serialization::SerializerFieldScope list(s, "InformationalCards");
    SaveCardList(s, cards.InformationalCards);
    list.Close();
    return s;
}

Serialization::Deserializer& LoadInformationalCards(Serialization::Deserializer& d, InformationalCards& cards)
{
    Serialization::TolerantRead(d, kFieldsSince, [&] { d.Read("ID", cards.ID); });
    MachineInfoCodec codec = Codec();
    LoadNested(d, "Info", cards.Info, [&](Serialization::Deserializer& in, MachineManagement::MachineInfo& info) {
        if (codec.load)
            codec.load(in, info);
    });
    LoadNested(d, "InformationalCards", cards.InformationalCards, LoadCardList);
    return d;
}

}  // namespace DataSynchronization
