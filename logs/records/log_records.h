#pragma once
// The records of the log view: what its methods take and return (a row selection with its
// filter, log rows, statistics) and what a log-row card carries (a transfer object with the
// context of its job's log). Plain values; one writer and one reader each over the archives,
// or only the one the agent uses: filters and selections are only ever received.
//
// Readers take each field under a guard (Serialization::LoadGuardedField): a field that is
// missing or unreadable keeps its former value while the data's version is below the
// reader's threshold, and fails the read from that version on. Row and statistics readers
// tolerate version 0 only; a transfer object and its context tolerate versions 0 to 2.
// Since the archives take fields strictly in order, a field missing in the middle makes all
// later fields of the record fail too.
#include "common/guid.h"
#include "serialization/generic_forms.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <list>
#include <string>

namespace LogViewManagement {

// The class of an entry severity that rows and cards carry.
enum SeverityClass : uint32_t {
    kSeverityInformation = 1,
    kSeverityWarning = 2,
    kSeverityError = 4,
};

// 1 for severities 0 to 2 and above 5, 2 for 3, 4 for 4 and 5.
uint32_t SeverityClassOf(uint32_t severity);

// One row of a log as the log view returns it. Written as an "item" of a list under the
// record version 3.
struct LogRow {
    static const uint64_t kRecordVersion = 3;

    Common::GUID TaskID;
    std::u16string TaskName;
    std::u16string TaskOwner;
    Common::GUID PolicyID;
    std::u16string PolicyName;
    Common::GUID InstanceID;
    // The instance-type enumeration of the instance records, carried as its number.
    uint32_t InstanceType = 0;
    std::u16string InstanceName;
    Common::GUID MachineID;
    std::u16string MachineName;
    // Component number * 65536 + number.
    uint32_t Code = 0;
    // A SeverityClass.
    uint32_t Severity = kSeverityInformation;
    std::u16string Category;
    std::u16string Message;
    // Seconds since 1970-01-01 00:00 UTC.
    int64_t Time = 0;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const LogRow& a, const LogRow& b);
};

// The context of one job's log: the job and what it concerns. Written under version 3
// inside a transfer object.
struct LogContext {
    static const uint64_t kRecordVersion = 3;

    Common::GUID JobID;
    Common::GUID TaskID;
    std::u16string TaskName;
    std::u16string TaskCategory;
    std::u16string TaskOwner;
    Common::GUID PolicyID;
    std::u16string PolicyName;
    Common::GUID InstanceID;
    uint32_t InstanceType = 0;
    std::u16string InstanceName;
    Common::GUID MachineID;
    std::u16string MachineName;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const LogContext& a, const LogContext& b);
};

// One log entry with its context: the payload of a log-row card.
struct LogsTransferObject {
    int64_t Time = 0;
    uint32_t Code = 0;
    std::u16string Message;
    // A SeverityClass; 0 by default, unlike a row's.
    uint32_t Severity = 0;
    LogContext Context;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const LogsTransferObject& a, const LogsTransferObject& b);
};

// The conditions of a log query; a member without a value sets no condition. JobID never
// travels: only callers in the process set it, and a filter read from a request has none.
// Category is carried but applied by no query.
struct RowFilter {
    Core::Optional<Common::GUID> TaskID;
    Core::Optional<std::u16string> TaskOwner;
    Core::Optional<std::u16string> TaskName;
    Core::Optional<Common::GUID> PolicyID;
    Core::Optional<Common::GUID> JobID;
    Core::Optional<Common::GUID> InstanceID;
    Core::Optional<uint32_t> InstanceType;
    Core::Optional<std::u16string> InstanceName;
    Core::Optional<Common::GUID> MachineID;
    Core::Optional<std::u16string> MachineName;
    Core::Optional<std::u16string> Category;
    Core::Optional<uint32_t> Code;
    // A mask of severity classes.
    Core::Optional<uint32_t> SeverityFlags;
    Core::Optional<int64_t> StartDate;
    Core::Optional<int64_t> FinishDate;

    void Load(Serialization::Deserializer& d);
    friend bool operator==(const RowFilter& a, const RowFilter& b);
};

// The argument of a log query.
struct RowSelection {
    RowFilter Filter;
    bool AscendingOrder = true;
    uint32_t StartOffset = 0;
    uint32_t Limit = 0;

    void Load(Serialization::Deserializer& d);
    friend bool operator==(const RowSelection& a, const RowSelection& b);
};

struct StatisticsFilter {
    int64_t StartTime = 0;
    uint32_t PeriodDuration = 0;
    uint32_t PeriodsCount = 0;

    void Load(Serialization::Deserializer& d);
    friend bool operator==(const StatisticsFilter& a, const StatisticsFilter& b);
};

// The counts of one period. Written as an "item" of a list under the record version 3.
struct StatisticsEntry {
    static const uint64_t kRecordVersion = 3;

    int64_t StartTime = 0;
    uint32_t InformationEntriesCount = 0;
    uint32_t WarningEntriesCount = 0;
    uint32_t ErrorEntriesCount = 0;
    uint32_t SucceededEntriesCount = 0;
    uint32_t SucceededWithWarningsEntriesCount = 0;
    uint32_t FailedEntriesCount = 0;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const StatisticsEntry& a, const StatisticsEntry& b);
};

struct TotalStatistics {
    uint64_t AllLogsCount = 0;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const TotalStatistics& a, const TotalStatistics& b);
};

// The record functions by name: the fields of the record in the field that is open. Each
// returns the archive it was given.
Serialization::Serializer& SaveLogRow(Serialization::Serializer& s, const LogRow& row);
Serialization::Deserializer& LoadLogRow(Serialization::Deserializer& d, LogRow& row);
Serialization::Serializer& SaveLogContext(Serialization::Serializer& s, const LogContext& context);
Serialization::Deserializer& LoadLogContext(Serialization::Deserializer& d, LogContext& context);
// Writes "Context" under version 3 unless the flags word is 3 already; the word is put
// back afterwards, also when the write fails.
Serialization::Serializer& SaveLogsTransferObject(Serialization::Serializer& s, const LogsTransferObject& object);
Serialization::Deserializer& LoadLogsTransferObject(Serialization::Deserializer& d, LogsTransferObject& object);
Serialization::Deserializer& LoadRowFilter(Serialization::Deserializer& d, RowFilter& filter);
Serialization::Deserializer& LoadRowSelection(Serialization::Deserializer& d, RowSelection& selection);
Serialization::Deserializer& LoadStatisticsFilter(Serialization::Deserializer& d, StatisticsFilter& filter);
Serialization::Serializer& SaveStatisticsEntry(Serialization::Serializer& s, const StatisticsEntry& entry);
Serialization::Deserializer& LoadStatisticsEntry(Serialization::Deserializer& d, StatisticsEntry& entry);
Serialization::Serializer& SaveTotalStatistics(Serialization::Serializer& s, const TotalStatistics& statistics);
Serialization::Deserializer& LoadTotalStatistics(Serialization::Deserializer& d, TotalStatistics& statistics);

typedef std::list<LogRow> LogRowList;
typedef std::list<StatisticsEntry> StatisticsEntryList;

// A list as the field "list" holding one "item" per element, each item under the record
// version 3 (its "version" attribute 3 unless the flags word is 3 already). The readers
// empty the list first and take items while the next field is a plain "item"; the first
// other field ends the list.
Serialization::Serializer& SaveLogRowList(Serialization::Serializer& s, const LogRowList& rows);
Serialization::Deserializer& LoadLogRowList(Serialization::Deserializer& d, LogRowList& rows);
Serialization::Serializer& SaveStatisticsEntryList(Serialization::Serializer& s, const StatisticsEntryList& list);
Serialization::Deserializer& LoadStatisticsEntryList(Serialization::Deserializer& d, StatisticsEntryList& list);

}  // namespace LogViewManagement
