#pragma once
// The triggers of the two follow-up operations of a policy: the conversion of the archive
// into a virtual machine (ConversionSchedule) and the validation of the archive
// (ArchiveValidation). Both start with the same six flags, written without a version:
// "AfterFullBackup", "AfterIncrementalBackup", "AfterDifferentialBackup",
// "AfterTransactionLogsBackup", "AfterApplyingRetentionRules", "OnSchedule"; then the
// record's own schedule under record version 1 ("Schedule" / "ValidationSchedule") and,
// for the validation, "ValidationScope" (u32).
//
// Every field of the conversion triggers must be present from version 2 on (the conversion
// record writes them under version 3); every field of the validation from version 1 on.
//
// The certificates of a conversion target travel as a certificate list: "vector" holding
// one "item" per certificate, in order, each written under record version 2 (the item
// carries "version" "2" unless that version is in force already) with its "Body" and its
// "Key" in the enciphered form.
#include "schedule/schedule.h"
#include "security/security_manager.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <vector>

namespace PolicyManagement {

struct TriggerFlags {
    bool AfterFullBackup = false;
    bool AfterIncrementalBackup = false;
    bool AfterDifferentialBackup = false;
    bool AfterTransactionLogsBackup = false;
    bool AfterApplyingRetentionRules = false;
    bool OnSchedule = false;
};

struct ConversionSchedule : TriggerFlags {
    ScheduleManagement::Schedule Schedule;
};

struct ArchiveValidation : TriggerFlags {
    ScheduleManagement::Schedule ValidationSchedule;
    uint32_t ValidationScope = 0;
};

constexpr uint64_t kConversionTriggerThreshold = 2;
constexpr uint64_t kValidationThreshold = 1;

Serialization::Serializer& SaveConversionSchedule(Serialization::Serializer& s, const ConversionSchedule& r);
Serialization::Deserializer& LoadConversionSchedule(Serialization::Deserializer& d, ConversionSchedule& r);
Serialization::Serializer& SaveArchiveValidation(Serialization::Serializer& s, const ArchiveValidation& r);
Serialization::Deserializer& LoadArchiveValidation(Serialization::Deserializer& d, ArchiveValidation& r);

typedef std::vector<SecurityManagement::CertificateWithKey> CertificateList;

constexpr uint64_t kCertificateItemVersion = 2;

// Inside the open field. The reader empties the list first and takes items while the next
// field is "item"; an item that fails ends the load with its error.
Serialization::Serializer& SaveCertificateList(Serialization::Serializer& s, const CertificateList& list);
Serialization::Deserializer& LoadCertificateList(Serialization::Deserializer& d, CertificateList& list);

}  // namespace PolicyManagement
