#pragma once
// PolicyManagement::Policy, the backup policy, with the records that only it holds: the
// backup scheme, the source content with its polymorphic source description, and the
// conversion to a virtual machine. Also the filter of the policy manager's queries and the
// data of its backup-plan events.
//
// Every member record is written inside the version scope of its own version (3; the owner
// 1): its element carries "version" only when the version in force had to change for it.
// Readers take the fields in the writers' order, each under its own guard: a field that is
// missing or unreadable keeps its value at version 0 and fails the read from version 1 on.
// Looking for a field takes the next element whatever its name, so after a missing field
// the later fields of the same record keep their values too.
//
// Copies of a Policy share its source description and its rotation parameters: a reader
// replaces the shared pointer it holds, never the object behind it.
#include "binding/user.h"
#include "common/credentials.h"
#include "common/guid.h"
#include "configuration/records/backup_options.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy_members.h"
#include "policy/records/scheme_members.h"
#include "policy/records/small_records.h"
#include "policy/records/triggers.h"
#include "serialization/generic_forms.h"
#include "serialization/object_factory.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace PolicyManagement {

// The version under which a policy nests its member records.
constexpr uint64_t kPolicyMemberVersion = 3;

// ---- backup scheme ------------------------------------------------------------------------

// "Scheme" and "Type" are passed through as numbers; no range is checked.
struct BackupScheme {
    uint32_t Scheme = 0;
    uint32_t Type = 0;
    BackupTypeSchedules Schedule;
    PolicyManagement::SyntheticBackupOptions SyntheticBackupOptions;
    PolicyManagement::RetentionRules RetentionRules;
    // "Params" > "shared_ptr" > "raw_ptr" > "ptr_mark" (u8) and, when set, "ptr_value" (3).
    boost::shared_ptr<BackupSchemeParams> Params;
};

Serialization::Serializer& SaveBackupScheme(Serialization::Serializer& s, const BackupScheme& r);
Serialization::Deserializer& LoadBackupScheme(Serialization::Deserializer& d, BackupScheme& r);
void SaveBackupSchemeParamsPtr(Serialization::Serializer& s, const boost::shared_ptr<BackupSchemeParams>& p);
void LoadBackupSchemeParamsPtr(Serialization::Deserializer& d, boost::shared_ptr<BackupSchemeParams>& p);

// ---- backup source ------------------------------------------------------------------------

// What a policy backs up. The concrete classes register a SimpleFactory under their class
// number when the policy manager starts; the applier that handles a policy is chosen by
// the kind. Class numbers and kinds: 4 → 0 (disks), 5 → 2 (files), 6 → 1 (centralized disk
// rules), 7 → 3 (centralized file rules), 9 → 6 (virtual machine), 10 → 7 (group of
// virtual machines).
class BackupSourceData : public Serialization::Serializable {
public:
    virtual uint32_t GetPolicyKind() const = 0;
};

typedef boost::shared_ptr<BackupSourceData> BackupSourceDataPtr;

struct SourceContent {
    bool UsePolicyCredentials = true;
    Common::Credentials Account;
    // "SourceData" > "shared_ptr" holding "ClassID" and "Object", empty when null.
    BackupSourceDataPtr SourceData;
};

Serialization::Serializer& SaveSourceContent(Serialization::Serializer& s, const SourceContent& r);
Serialization::Deserializer& LoadSourceContent(Serialization::Deserializer& d, SourceContent& r);
// The polymorphic pointer: a "shared_ptr" field. Reading a class number 0 fails with
// 0x9c0006, one without a factory with 0x9c0005; a "shared_ptr" without "ClassID", or an
// object that is no source description, reads as null.
void SaveBackupSourceDataPtr(Serialization::Serializer& s, const BackupSourceDataPtr& p);
void LoadBackupSourceDataPtr(Serialization::Deserializer& d, BackupSourceDataPtr& p);

// ---- conversion to a virtual machine ------------------------------------------------------

// The numbers of "VirtualServerType" and "MemorySize" are passed through unchanged.
struct ConversionToVM {
    ConversionSchedule Schedule;
    std::u16string TargetHost;
    Common::Credentials TargetHostAccount;
    uint16_t VirtualServerType = 8;
    std::u16string VirtualServerStorage;
    std::u16string VirtualMachineName;
    Core::Optional<uint32_t> CpuCount;
    Core::Optional<uint32_t> MemorySize;
    Core::Optional<Common::Credentials> VirtualServerStorageCreds;
    // Its items carry version 2 (the certificate list's own form).
    Core::Optional<CertificateList> TargetHostCertificate;
};

Serialization::Serializer& SaveConversionToVM(Serialization::Serializer& s, const ConversionToVM& r);
Serialization::Deserializer& LoadConversionToVM(Serialization::Deserializer& d, ConversionToVM& r);
// The policy's optional conversion: "optional_type" with "is_null" and, when not null,
// "value" (version 3) holding the record. The reader makes the target null with a default
// record before it reads.
void SaveOptionalConversionToVM(Serialization::Serializer& s, const Core::Optional<ConversionToVM>& v);
void LoadOptionalConversionToVM(Serialization::Deserializer& d, Core::Optional<ConversionToVM>& v);

// ---- the policy ---------------------------------------------------------------------------

struct Policy {
    Common::GUID ID;
    std::u16string Name;
    std::u16string Comments;
    bool UseCurrentUserCredentials = true;
    Common::Credentials Account;
    PolicyManagement::BackupScheme BackupScheme;
    PolicyManagement::SourceContent SourceContent;
    PolicyDestination Destination;
    PolicyManagement::ArchiveValidation ArchiveValidation;
    PolicyStatus Statistics;
    bool IsCentralized = false;
    Core::User Owner;
    ConfigurationManagement::BackupOptions BackupOptions;
    Core::Optional<PolicyManagement::ConversionToVM> ConversionToVM;
};

// The 14 fields into the field that is open.
Serialization::Serializer& SavePolicy(Serialization::Serializer& s, const Policy& r);
// Into an existing policy, normally a default one, so that skipped fields keep defaults.
Serialization::Deserializer& LoadPolicy(Serialization::Deserializer& d, Policy& r);

// ---- filter and event data ----------------------------------------------------------------

// Only read: callers of the policy manager send it.
struct PolicyFilter {
    std::list<Common::GUID> Instances;
    std::list<Common::GUID> Policies;
    bool OnlyCentralized = false;
};

Serialization::Deserializer& LoadPolicyFilter(Serialization::Deserializer& d, PolicyFilter& r);

namespace Events {
// The data of the backup-plan events (6, 12), (6, 14) and (6, 15). Only written.
struct BackupPlan {
    InstancePolicyInfo BackupPlanObject;
    bool IsCentralized = false;
};
}  // namespace Events

// "BackupPlanObject" (version 3), then "IsCentralized".
Serialization::Serializer& SaveBackupPlanEventObject(Serialization::Serializer& s, const Events::BackupPlan& r);

}  // namespace PolicyManagement

namespace Serialization {

// The records as fields, items and values of the generic forms: a policy or backup plan as
// a list item, the rotation parameters as a pointer value, the conversion as an optional
// value, each under version 3.
template <>
struct Form<PolicyManagement::BackupSchemeParams>
    : FunctionForm<PolicyManagement::BackupSchemeParams, PolicyManagement::kPolicyMemberVersion,
                   PolicyManagement::SaveBackupSchemeParams, PolicyManagement::LoadBackupSchemeParams> {};
template <>
struct Form<PolicyManagement::ConversionToVM>
    : FunctionForm<PolicyManagement::ConversionToVM, PolicyManagement::kPolicyMemberVersion,
                   PolicyManagement::SaveConversionToVM, PolicyManagement::LoadConversionToVM> {};
template <>
struct Form<PolicyManagement::Policy>
    : FunctionForm<PolicyManagement::Policy, PolicyManagement::kPolicyMemberVersion, PolicyManagement::SavePolicy,
                   PolicyManagement::LoadPolicy> {};
template <>
struct Form<PolicyManagement::InstancePolicyInfo>
    : FunctionForm<PolicyManagement::InstancePolicyInfo, PolicyManagement::kPolicyMemberVersion,
                   PolicyManagement::SaveInstancePolicyInfo, PolicyManagement::LoadInstancePolicyInfo> {};
template <>
struct Form<PolicyManagement::PolicyFilter> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Load(Deserializer& d, PolicyManagement::PolicyFilter& v) { PolicyManagement::LoadPolicyFilter(d, v); }
};
template <>
struct Form<PolicyManagement::GetPolicyListFilter> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Load(Deserializer& d, PolicyManagement::GetPolicyListFilter& v)
    {
        PolicyManagement::LoadGetPolicyListFilter(d, v);
    }
};

// "list" of policies and "vector" of backup plans, each item under version 3: with the
// version attribute at the top of a packet, without it inside a scope that is at 3 already.
// Readers append a default element per plain "item" and read into it; an error while
// reading an element passes, and the element appended for it stays.
void SerializePolicyList(Serializer& s, const std::list<PolicyManagement::Policy>& v);
void DeserializePolicyList(Deserializer& d, std::list<PolicyManagement::Policy>& v);
void SerializeInstancePolicyInfoVector(Serializer& s, const std::vector<PolicyManagement::InstancePolicyInfo>& v);
void DeserializeInstancePolicyInfoVector(Deserializer& d, std::vector<PolicyManagement::InstancePolicyInfo>& v);

}  // namespace Serialization
