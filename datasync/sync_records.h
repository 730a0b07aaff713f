#pragma once
// The arguments of the sync slot's calls that are not cards: the binding that names the two
// ends of a synchronisation, a master, the options of an attachment request and its result,
// which carries the agent's machine description with informational cards. Plain records,
// written and read field by field under their wire names (the members' names).
//
// Versions: the result's "OwnerMaster" and "MachineInfo" are written in record version 1
// and the cards' "Info" in 3; a field carries the version attribute only where the version
// in force changes. Every field is read under the cards' tolerance rule: a missing or
// unreadable field keeps its value while the version in force is 0, and fails with the
// archive's error from version 1 on.
#include "common/guid.h"
#include "core/records/machine_manager.h"
#include "datasync/card.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <boost/function.hpp>

#include <string>

namespace DataSynchronization {

struct SyncBindingInfo {
    Common::GUID MasterMachineID;
    Common::GUID SlotMachineID;
};

struct MasterInfo {
    Common::GUID MasterMachineID;  // all zero: detached
    std::u16string MasterMachineName;
};

struct AttachmentOptions {
    MasterInfo Master;
    bool AttachOnlyWhenDetached = true;
};

struct InformationalCards {
    Common::GUID ID;
    MachineManagement::MachineInfo Info;
    CardList InformationalCards;
};

struct AttachmentResult {
    MasterInfo OwnerMaster;
    bool IsAttachmentPerformed = true;
    InformationalCards MachineInfo;
};

// The agent only reads the binding and the options; their writers serve the clients of the
// slot (the server's side and the tests).
Serialization::Serializer& SaveSyncBindingInfo(Serialization::Serializer& s, const SyncBindingInfo& info);
Serialization::Deserializer& LoadSyncBindingInfo(Serialization::Deserializer& d, SyncBindingInfo& info);
Serialization::Serializer& SaveMasterInfo(Serialization::Serializer& s, const MasterInfo& master);
Serialization::Deserializer& LoadMasterInfo(Serialization::Deserializer& d, MasterInfo& master);
Serialization::Serializer& SaveAttachmentOptions(Serialization::Serializer& s, const AttachmentOptions& options);
Serialization::Deserializer& LoadAttachmentOptions(Serialization::Deserializer& d, AttachmentOptions& options);
Serialization::Serializer& SaveAttachmentResult(Serialization::Serializer& s, const AttachmentResult& result);
Serialization::Deserializer& LoadAttachmentResult(Serialization::Deserializer& d, AttachmentResult& result);
Serialization::Serializer& SaveInformationalCards(Serialization::Serializer& s, const InformationalCards& cards);
Serialization::Deserializer& LoadInformationalCards(Serialization::Deserializer& d, InformationalCards& cards);

// The machine description's writer and reader belong to the machine subsystem, above this
// one: it installs them at start-up. Until then "Info" is written empty and skipped on
// reading (the description keeps its default).
struct MachineInfoCodec {
    boost::function<void(Serialization::Serializer&, const MachineManagement::MachineInfo&)> save;
    boost::function<void(Serialization::Deserializer&, MachineManagement::MachineInfo&)> load;
};
// Installs the codec; an empty one puts the default back.
void SetMachineInfoCodec(const MachineInfoCodec& codec);

}  // namespace DataSynchronization

namespace Serialization {

// How the records and the card list travel as call arguments.
template <>
struct Form<DataSynchronization::SyncBindingInfo>
    : FunctionForm<DataSynchronization::SyncBindingInfo, 0, DataSynchronization::SaveSyncBindingInfo,
                   DataSynchronization::LoadSyncBindingInfo> {};
template <>
struct Form<DataSynchronization::MasterInfo>
    : FunctionForm<DataSynchronization::MasterInfo, 0, DataSynchronization::SaveMasterInfo,
                   DataSynchronization::LoadMasterInfo> {};
template <>
struct Form<DataSynchronization::AttachmentOptions>
    : FunctionForm<DataSynchronization::AttachmentOptions, 0, DataSynchronization::SaveAttachmentOptions,
                   DataSynchronization::LoadAttachmentOptions> {};
template <>
struct Form<DataSynchronization::AttachmentResult>
    : FunctionForm<DataSynchronization::AttachmentResult, 0, DataSynchronization::SaveAttachmentResult,
                   DataSynchronization::LoadAttachmentResult> {};
template <>
struct Form<DataSynchronization::CardList>
    : FunctionForm<DataSynchronization::CardList, 0, DataSynchronization::SaveCardList,
                   DataSynchronization::LoadCardList> {};

}  // namespace Serialization
