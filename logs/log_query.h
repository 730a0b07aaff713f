#pragma once
// The log query of the log view over a snapshot of the job logs: which entries a row
// selection picks, in which order, and the page of rows it returns.
//
// LogViewManagement::BuildJobRow makes the job row (a LogContext) of an entry: every field
// empty, then the job log's context, then the entry's own context laid over it, for the
// twelve keys "JobID", "TaskID", "TaskName", "TaskCategory", "TaskOwner", "MachineID",
// "MachineName", "PolicyID", "PolicyName", "InstanceID", "InstanceName", "InstanceType".
// GUIDs are read from their texts, InstanceType as a decimal number; a text that does not
// read leaves the field as it was.
//
// LogViewManagement::QueryLogs filters the entries of every job log (the date bounds, the
// row filter, the code and the severity mask), sorts them stably by Time (ascending or
// descending as asked; equal times keep the order of the job logs and of their entries),
// counts them, skips StartOffset rows and keeps at most Limit (so Limit 0 returns no rows
// but the full count). TaskName, InstanceName and MachineName match as case-blind
// prefixes (an empty filter text matches only an empty field); TaskOwner must match case
// and all; Category is not tested.
//
// For speed, the filter texts are upper-cased once per query, a job log's row (and its
// upper-cased texts) once per job log and reused by its entries that carry no context key
// of their own, and LogRows are built only for the returned page. Pure functions: any
// thread may call them.
#include "logs/logs_accessor.h"
#include "logs/records/log_records.h"

#include <cstdint>

namespace LogViewManagement {

LogContext BuildJobRow(const Serialization::ParametersMap& logContext, const Serialization::ParametersMap& entryData);

// The row of an entry with its job row: Time, Code, Message and the severity class from
// the entry, the rest from the job row (Category from its TaskCategory).
LogRow BuildLogRow(const LogEntry& entry, const LogContext& jobRow);

// Fills `rows` (emptied first) with the page and returns the number of matching rows.
uint32_t QueryLogs(const JobLogInfoList& logs, const RowSelection& selection, LogRowList& rows);

}  // namespace LogViewManagement
