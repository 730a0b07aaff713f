/*
 * Turns the log view's records into archive fields and back, and compares them member by member.
 * The field names and their sequence in each writer are the format, so a writer and its reader
 * must change together, and the equality operator with them. The Save and Load members forward to
 * the free functions, which hold the field lists. Readers hand a version threshold to the guard
 * with every field, and do not clear the record first, so a tolerated gap shows whatever the
 * caller's record held.
 */
#include "logs/records/log_records.h"

#include "serialization/field_scope.h"

#include <tuple>

namespace LogViewManagement {

using Serialization::Deserializer;
using Serialization::LoadGuardedField;
using Serialization::Serializer;

namespace {

// The version from which each record's fields must all be there.
enum : uint64_t {
    // Used for rows, filters, selections and statistics. It is compared with the version of the
    // data and is independent of kRecordVersion, which is 3 for rows and statistics entries.
    kRequiredSinceRows = 1,
    // Used for the context and the transfer object. Version 2 data without TaskOwner therefore
    // leaves a context's member as it was, while the same gap fails the read of a row.
    kRequiredSinceContext = 3,
};

}  // namespace

// The results are single bits, so a class can be tested against a mask such as RowFilter's
// SeverityFlags: mask 6 (2 + 4) covers the severities 3, 4 and 5. No severity is refused and none
// gives 0, so each has a bit that a mask can select.
uint32_t SeverityClassOf(uint32_t severity)
{
    switch (severity) {
    case 3:
        return kSeverityWarning;
    case 4:
    case 5:
        return kSeverityError;
    default:
        return kSeverityInformation;
    }
}

// ---- LogRow -------------------------------------------------------------------------------

Serializer& SaveLogRow(Serializer& s, const LogRow& row)
{
    // LoadLogRow asks for the fields in this same sequence. A field added here under version 3
    // would make rows stored without it fail to load, because 3 is not below the reader's
    // threshold of 1.
    s.Write("TaskID", row.TaskID);
    s.Write("TaskName", row.TaskName);
    s.Write("TaskOwner", row.TaskOwner);
    s.Write("PolicyID", row.PolicyID);
    s.Write("PolicyName", row.PolicyName);
    s.Write("InstanceID", row.InstanceID);
    // InstanceType takes the unnamed-number form, while Code and Severity, also uint32_t, take the
    // plain one. The reader uses the matching unnamed form for it, so neither side can be switched
    // alone.
    Serialization::SaveUnnamedULongField(s, "InstanceType", row.InstanceType);
    s.Write("InstanceName", row.InstanceName);
    s.Write("MachineID", row.MachineID);
    s.Write("MachineName", row.MachineName);
    s.Write("Code", row.Code);
    s.Write("Severity", row.Severity);
    s.Write("Category", row.Category);
    s.Write("Message", row.Message);
    s.Write("Time", row.Time);
    return s;
}

Deserializer& LoadLogRow(Deserializer& d, LogRow& row)
{
    // One threshold serves all fields of the row. With version 0 data a missing field leaves what
    // the caller's row held, so a fresh row is needed to get the defaults, such as Severity 1.
    const uint64_t v = kRequiredSinceRows;
    LoadGuardedField(d, v, "TaskID", row.TaskID);
    LoadGuardedField(d, v, "TaskName", row.TaskName);
    LoadGuardedField(d, v, "TaskOwner", row.TaskOwner);
    LoadGuardedField(d, v, "PolicyID", row.PolicyID);
    LoadGuardedField(d, v, "PolicyName", row.PolicyName);
    LoadGuardedField(d, v, "InstanceID", row.InstanceID);
    Serialization::LoadGuardedUnnamedULong(d, v, "InstanceType", row.InstanceType);
    LoadGuardedField(d, v, "InstanceName", row.InstanceName);
    LoadGuardedField(d, v, "MachineID", row.MachineID);
    LoadGuardedField(d, v, "MachineName", row.MachineName);
    LoadGuardedField(d, v, "Code", row.Code);
    LoadGuardedField(d, v, "Severity", row.Severity);
    LoadGuardedField(d, v, "Category", row.Category);
    LoadGuardedField(d, v, "Message", row.Message);
    LoadGuardedField(d, v, "Time", row.Time);
    return d;
}

// The members only forward, so the field list exists once and both ways of calling write the same
// fields.
void LogRow::Save(Serializer& s) const { SaveLogRow(s, *this); }
void LogRow::Load(Deserializer& d) { LoadLogRow(d, *this); }

bool operator==(const LogRow& a, const LogRow& b)
{
    // The tuple holds references, so no string is copied, and they stay valid after the lambda
    // returns because r is itself a reference. A member left out of the list would make rows that
    // differ only there compare equal.
    auto tie = [](const LogRow& r) {
        return std::tie(r.TaskID, r.TaskName, r.TaskOwner, r.PolicyID, r.PolicyName, r.InstanceID, r.InstanceType,
                        r.InstanceName, r.MachineID, r.MachineName, r.Code, r.Severity, r.Category, r.Message, r.Time);
    };
    return tie(a) == tie(b);
}

// ---- LogContext ---------------------------------------------------------------------------

Serializer& SaveLogContext(Serializer& s, const LogContext& c)
{
    // The sequence is not that of a row: JobID comes first and TaskCategory stands between
    // TaskName and TaskOwner. The two records therefore cannot share one field function.
    s.Write("JobID", c.JobID);
    s.Write("TaskID", c.TaskID);
    s.Write("TaskName", c.TaskName);
    s.Write("TaskCategory", c.TaskCategory);
    s.Write("TaskOwner", c.TaskOwner);
    s.Write("PolicyID", c.PolicyID);
    s.Write("PolicyName", c.PolicyName);
    s.Write("InstanceID", c.InstanceID);
    Serialization::SaveUnnamedULongField(s, "InstanceType", c.InstanceType);
    s.Write("InstanceName", c.InstanceName);
    s.Write("MachineID", c.MachineID);
    s.Write("MachineName", c.MachineName);
    return s;
}

Deserializer& LoadLogContext(Deserializer& d, LogContext& c)
{
    // The threshold equals the version a context is written under, so version 3 data must be
    // complete. Version 2 data without TaskCategory still fills JobID, TaskID and TaskName;
    // TaskCategory and the fields after it keep the values that c came with.
    const uint64_t v = kRequiredSinceContext;
    LoadGuardedField(d, v, "JobID", c.JobID);
    LoadGuardedField(d, v, "TaskID", c.TaskID);
    LoadGuardedField(d, v, "TaskName", c.TaskName);
    LoadGuardedField(d, v, "TaskCategory", c.TaskCategory);
    LoadGuardedField(d, v, "TaskOwner", c.TaskOwner);
    LoadGuardedField(d, v, "PolicyID", c.PolicyID);
    LoadGuardedField(d, v, "PolicyName", c.PolicyName);
    LoadGuardedField(d, v, "InstanceID", c.InstanceID);
    Serialization::LoadGuardedUnnamedULong(d, v, "InstanceType", c.InstanceType);
    LoadGuardedField(d, v, "InstanceName", c.InstanceName);
    LoadGuardedField(d, v, "MachineID", c.MachineID);
    LoadGuardedField(d, v, "MachineName", c.MachineName);
    return d;
}

void LogContext::Save(Serializer& s) const { SaveLogContext(s, *this); }
void LogContext::Load(Deserializer& d) { LoadLogContext(d, *this); }

bool operator==(const LogContext& a, const LogContext& b)
{
    auto tie = [](const LogContext& c) {
        return std::tie(c.JobID, c.TaskID, c.TaskName, c.TaskCategory, c.TaskOwner, c.PolicyID, c.PolicyName,
                        c.InstanceID, c.InstanceType, c.InstanceName, c.MachineID, c.MachineName);
    };
    return tie(a) == tie(b);
}

// ---- LogsTransferObject -------------------------------------------------------------------

Serializer& SaveLogsTransferObject(Serializer& s, const LogsTransferObject& o)
{
    // These four fields go out under the version the caller has set; only the context below gets a
    // version of its own.
    s.Write("Time", o.Time);
    s.Write("Code", o.Code);
    s.Write("Message", o.Message);
    s.Write("Severity", o.Severity);
    // The context's record version: the flags scope and the field's "version" 3 unless
    // the word is 3 already.
    Serialization::SaveField(s, "Context", o.Context);
    return s;
}

Deserializer& LoadLogsTransferObject(Deserializer& d, LogsTransferObject& o)
{
    // The same threshold as the context's, so version 2 data may lack outer fields as well as
    // inner ones. In a fresh object a missing Severity then stays 0, which is none of the
    // SeverityClass values.
    const uint64_t v = kRequiredSinceContext;
    LoadGuardedField(d, v, "Time", o.Time);
    LoadGuardedField(d, v, "Code", o.Code);
    LoadGuardedField(d, v, "Message", o.Message);
    LoadGuardedField(d, v, "Severity", o.Severity);
    LoadGuardedField(d, v, "Context", o.Context);
    return d;
}

void LogsTransferObject::Save(Serializer& s) const { SaveLogsTransferObject(s, *this); }
void LogsTransferObject::Load(Deserializer& d) { LoadLogsTransferObject(d, *this); }

bool operator==(const LogsTransferObject& a, const LogsTransferObject& b)
{
    // The context is compared last, so its twelve members are looked at only when the four fields
    // of the entry itself agree.
    return a.Time == b.Time && a.Code == b.Code && a.Message == b.Message && a.Severity == b.Severity &&
           a.Context == b.Context;
}

// ---- RowFilter and RowSelection -----------------------------------------------------------

Deserializer& LoadRowFilter(Deserializer& d, RowFilter& f)
{
    // A job condition is the process's own; whatever the data holds, none is read.
    f.JobID.Reset();
    // The job condition is dropped before the first field is read, so it is gone even when a later
    // field fails. The other conditions are not cleared: with version 0 data, a filter used again
    // can carry old conditions into the next query.
    const uint64_t v = kRequiredSinceRows;
    LoadGuardedField(d, v, "TaskID", f.TaskID);
    LoadGuardedField(d, v, "TaskOwner", f.TaskOwner);
    LoadGuardedField(d, v, "TaskName", f.TaskName);
    LoadGuardedField(d, v, "PolicyID", f.PolicyID);
    LoadGuardedField(d, v, "InstanceID", f.InstanceID);
    // Here InstanceType is an Optional and is read in the common guarded form, not in the unnamed
    // form that rows and contexts use.
    LoadGuardedField(d, v, "InstanceType", f.InstanceType);
    LoadGuardedField(d, v, "InstanceName", f.InstanceName);
    LoadGuardedField(d, v, "MachineID", f.MachineID);
    LoadGuardedField(d, v, "MachineName", f.MachineName);
    LoadGuardedField(d, v, "Category", f.Category);
    LoadGuardedField(d, v, "Code", f.Code);
    LoadGuardedField(d, v, "SeverityFlags", f.SeverityFlags);
    LoadGuardedField(d, v, "StartDate", f.StartDate);
    LoadGuardedField(d, v, "FinishDate", f.FinishDate);
    return d;
}

void RowFilter::Load(Deserializer& d) { LoadRowFilter(d, *this); }

bool operator==(const RowFilter& a, const RowFilter& b)
{
    auto tie = [](const RowFilter& f) {
        // JobID counts here although it is never read from data, so a filter narrowed to a job in
        // the process differs from the same filter as received.
        return std::tie(f.TaskID, f.TaskOwner, f.TaskName, f.PolicyID, f.JobID, f.InstanceID, f.InstanceType,
                        f.InstanceName, f.MachineID, f.MachineName, f.Category, f.Code, f.SeverityFlags,
                        f.StartDate, f.FinishDate);
    };
    return tie(a) == tie(b);
}

Deserializer& LoadRowSelection(Deserializer& d, RowSelection& s)
{
    // Filter comes first and the fields are taken in order, so version 0 data without it leaves
    // the other three untouched as well. A fresh selection then stays ascending, with offset 0 and
    // limit 0.
    const uint64_t v = kRequiredSinceRows;
    LoadGuardedField(d, v, "Filter", s.Filter);
    LoadGuardedField(d, v, "AscendingOrder", s.AscendingOrder);
    LoadGuardedField(d, v, "StartOffset", s.StartOffset);
    LoadGuardedField(d, v, "Limit", s.Limit);
    return d;
}

void RowSelection::Load(Deserializer& d) { LoadRowSelection(d, *this); }

bool operator==(const RowSelection& a, const RowSelection& b)
{
    return a.Filter == b.Filter && a.AscendingOrder == b.AscendingOrder && a.StartOffset == b.StartOffset &&
           a.Limit == b.Limit;
}

// ---- statistics ---------------------------------------------------------------------------

Deserializer& LoadStatisticsFilter(Deserializer& d, StatisticsFilter& f)
{
    // These members are plain numbers, not Optionals: after reading version 0 data into a fresh
    // filter, a missing field cannot be told from one sent as 0.
    const uint64_t v = kRequiredSinceRows;
    LoadGuardedField(d, v, "StartTime", f.StartTime);
    LoadGuardedField(d, v, "PeriodDuration", f.PeriodDuration);
    LoadGuardedField(d, v, "PeriodsCount", f.PeriodsCount);
    return d;
}

void StatisticsFilter::Load(Deserializer& d) { LoadStatisticsFilter(d, *this); }

bool operator==(const StatisticsFilter& a, const StatisticsFilter& b)
{
    return a.StartTime == b.StartTime && a.PeriodDuration == b.PeriodDuration && a.PeriodsCount == b.PeriodsCount;
}

Serializer& SaveStatisticsEntry(Serializer& s, const StatisticsEntry& e)
{
    // The six counts share one type, so the compiler cannot notice a name paired with the wrong
    // member; check each pair against LoadStatisticsEntry when changing the list.
    s.Write("StartTime", e.StartTime);
    s.Write("InformationEntriesCount", e.InformationEntriesCount);
    s.Write("WarningEntriesCount", e.WarningEntriesCount);
    s.Write("ErrorEntriesCount", e.ErrorEntriesCount);
    s.Write("SucceededEntriesCount", e.SucceededEntriesCount);
    s.Write("SucceededWithWarningsEntriesCount", e.SucceededWithWarningsEntriesCount);
    s.Write("FailedEntriesCount", e.FailedEntriesCount);
    return s;
}

Deserializer& LoadStatisticsEntry(Deserializer& d, StatisticsEntry& e)
{
    // Entries are written under version 3, above this threshold of 1, so an entry that lacks a
    // count fails to load instead of showing 0.
    const uint64_t v = kRequiredSinceRows;
    LoadGuardedField(d, v, "StartTime", e.StartTime);
    LoadGuardedField(d, v, "InformationEntriesCount", e.InformationEntriesCount);
    LoadGuardedField(d, v, "WarningEntriesCount", e.WarningEntriesCount);
    LoadGuardedField(d, v, "ErrorEntriesCount", e.ErrorEntriesCount);
    LoadGuardedField(d, v, "SucceededEntriesCount", e.SucceededEntriesCount);
    LoadGuardedField(d, v, "SucceededWithWarningsEntriesCount", e.SucceededWithWarningsEntriesCount);
    LoadGuardedField(d, v, "FailedEntriesCount", e.FailedEntriesCount);
    return d;
}

void StatisticsEntry::Save(Serializer& s) const { SaveStatisticsEntry(s, *this); }
void StatisticsEntry::Load(Deserializer& d) { LoadStatisticsEntry(d, *this); }

bool operator==(const StatisticsEntry& a, const StatisticsEntry& b)
{
    auto tie = [](const StatisticsEntry& e) {
        // StartTime takes part, so two periods with equal counts but different starts are not
        // equal.
        return std::tie(e.StartTime, e.InformationEntriesCount, e.WarningEntriesCount, e.ErrorEntriesCount,
                        e.SucceededEntriesCount, e.SucceededWithWarningsEntriesCount, e.FailedEntriesCount);
    };
    return tie(a) == tie(b);
}

Serializer& SaveTotalStatistics(Serializer& s, const TotalStatistics& t)
{
    // This total is 64 bits wide, unlike the 32-bit counts of a statistics entry; writer and
    // reader both take the width from the member.
    s.Write("AllLogsCount", t.AllLogsCount);
    return s;
}

Deserializer& LoadTotalStatistics(Deserializer& d, TotalStatistics& t)
{
    LoadGuardedField(d, kRequiredSinceRows, "AllLogsCount", t.AllLogsCount);
    return d;
}

void TotalStatistics::Save(Serializer& s) const { SaveTotalStatistics(s, *this); }
void TotalStatistics::Load(Deserializer& d) { LoadTotalStatistics(d, *this); }

bool operator==(const TotalStatistics& a, const TotalStatistics& b) { return a.AllLogsCount == b.AllLogsCount; }

Serialization::Serializer& SaveLogRowList(Serialization::Serializer& s, const LogRowList& rows)
{
    // The generic list form puts each row under version 3, so LoadLogRow will require every field
    // of it when the list is read back.
    Serialization::Save(s, rows);
    return s;
}

Serialization::Deserializer& LoadLogRowList(Serialization::Deserializer& d, LogRowList& rows)
{
    // The list is emptied before items are taken, so a caller that needs its former rows after a
    // failed read must load into another list.
    Serialization::Load(d, rows);
    return d;
}

Serialization::Serializer& SaveStatisticsEntryList(Serialization::Serializer& s, const StatisticsEntryList& list)
{
    // The names "list" and "item" are the same for rows and statistics, so they do not tell which
    // kind of element follows; the receiver has to know which reader to call.
    Serialization::Save(s, list);
    return s;
}

Serialization::Deserializer& LoadStatisticsEntryList(Serialization::Deserializer& d, StatisticsEntryList& list)
{
    // Given a list of rows by mistake, this would fail at the first item: StartTime is not there,
    // and version 3 data must have it.
    Serialization::Load(d, list);
    return d;
}

}  // namespace LogViewManagement
