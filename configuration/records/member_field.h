#pragma once
// SaveMemberField and LoadMemberField: a member record of the backup options in a field
// of its own. The field is opened with the caller's description as it stands (name and
// version: the container has set the record version before the call), the member's own
// writer or reader runs inside it, and the field is closed also when that writer or reader
// throws. Neither changes the version.
//
// MemberRecord<T> names the writer and the reader of each record that the backup options
// hold this way.
#include "configuration/records/operation_settings.h"
#include "configuration/records/option_parts.h"
#include "configuration/records/record_fields.h"
#include "configuration/records/step_settings.h"
#include "configuration/records/task_failure_handling.h"
#include "serialization/field_info.h"
#include "serialization/field_scope.h"

namespace ConfigurationManagement {

template <class T>
struct MemberRecord;

#define CONFIGURATION_MEMBER_RECORD(type, save, load)                                      \
    template <>                                                                            \
    struct MemberRecord<type> {                                                            \
        static Serializer& Save(Serializer& s, const type& r) { return save(s, r); }       \
        static Deserializer& Load(Deserializer& d, type& r) { return load(d, r); }         \
    }

CONFIGURATION_MEMBER_RECORD(IncrementalBackupSettings, SaveIncrementalBackup, LoadIncrementalBackup);
CONFIGURATION_MEMBER_RECORD(ArchiveSplittingSettings, SaveArchiveSplitting, LoadArchiveSplitting);
CONFIGURATION_MEMBER_RECORD(BackupFilesSecurity, SaveBackupFilesSecurity, LoadBackupFilesSecurity);
CONFIGURATION_MEMBER_RECORD(BackupErrorHandling, SaveBackupErrorHandling, LoadBackupErrorHandling);
CONFIGURATION_MEMBER_RECORD(DualDestinationSettings, SaveDualDestination, LoadDualDestination);
CONFIGURATION_MEMBER_RECORD(WaitConditionSettings, SaveWaitConditions, LoadWaitConditions);
CONFIGURATION_MEMBER_RECORD(TaskFailureHandling, SaveTaskFailureHandling, LoadTaskFailureHandling);
CONFIGURATION_MEMBER_RECORD(Exclusions, SaveExclusions, LoadExclusions);
CONFIGURATION_MEMBER_RECORD(BackupAdditional, SaveBackupAdditional, LoadBackupAdditional);
CONFIGURATION_MEMBER_RECORD(MediaConfiguration, SaveComponents, LoadComponents);
CONFIGURATION_MEMBER_RECORD(SnapshotStorageSettings, SaveSnapshotStorage, LoadSnapshotStorage);

#undef CONFIGURATION_MEMBER_RECORD

template <class T>
Serializer& SaveMemberField(Serializer& s, const Serialization::FieldInfo& field, const T& member)
{
    Serialization::SerializerFieldScope scope(s, field);
    MemberRecord<T>::Save(s, member);
    scope.Close();
    return s;
}

template <class T>
Deserializer& LoadMemberField(Deserializer& d, const Serialization::FieldInfo& field, T& member)
{
    Serialization::DeserializerFieldScope scope(d, field);
    MemberRecord<T>::Load(d, member);
    scope.Close();
    return d;
}

}  // namespace ConfigurationManagement
