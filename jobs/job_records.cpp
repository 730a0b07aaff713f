/*
 * Turns the job records into archive fields and back. Each Save function writes its fields in a
 * fixed order and its Load partner takes them in that same order, so the two must be changed
 * together. The readers work through small helpers that guard one field at a time and assign the
 * member only once the field has been read completely. The Form specialisations in the header
 * connect these functions to the generic SaveField and LoadField, so a job in a list or in an
 * event passes through the same code. Nothing is shared between calls but the archive itself.
 */
#include "jobs/job_records.h"

#include "core/records/owner.h"
#include "serialization/field_scope.h"

#include <utility>

namespace JobManagement {

namespace {

// Every field of these records is required from version 1 on.
constexpr uint64_t kRequiredFrom = 1;

// Used for both writing and reading. An option added to the enum needs a line here, or it goes out
// as a number instead of a name.
const Serialization::EnumName kResumeOptionNames[] = {
    {RESUME_OK, "RESUME_OK"},
    {RESUME_CANCEL, "RESUME_CANCEL"},
};

// The copy starts from the current value, so a nested record whose reader skips a missing field
// keeps what that field held before.
template <class T>
void ReadValue(Serialization::Deserializer& d, const char* name, T& value)
{
    Serialization::TolerantRead(d, kRequiredFrom, [&] {
        // Read aside, so that a list that fails half-way keeps what the member held.
        T read = value;
        Serialization::LoadField(d, name, read);
        value = std::move(read);
    });
}

void WriteMap(Serialization::Serializer& s, const char* name, const ParametersMap& map)
{
    Serialization::SerializerFieldScope field(s, name);
    Serialization::SaveParametersMap(s, map);
    field.Close();
}

// Unlike ReadValue this starts from an empty map, so the entries read replace the old ones and are
// not merged with them: a member holding A that reads a field with only B ends up with only B. The
// field is closed before the assignment, so a failure there also leaves the member as it was.
void ReadMap(Serialization::Deserializer& d, const char* name, ParametersMap& map)
{
    Serialization::TolerantRead(d, kRequiredFrom, [&] {
        ParametersMap read;
        Serialization::DeserializerFieldScope field(d, name);
        Serialization::LoadParametersMap(d, read);
        field.Close();
        map = std::move(read);
    });
}

// The library's loader applies the guard itself, with the same threshold, so no TolerantRead is
// needed around it.
void ReadStatus(Serialization::Deserializer& d, uint32_t& status)
{
    Serialization::LoadGuardedUnnamedULong(d, kRequiredFrom, "Status", status);
}

// Opens the field with the owner's own record version, which is independent of the job record's
// version.
void WriteOwner(Serialization::Serializer& s, const Core::User& owner)
{
    Serialization::SerializerRecordScope field(s, "Owner", TaskManagement::kOwnerRecordVersion);
    TaskManagement::SaveOwner(s, owner);
    field.Close();
}

void ReadOwner(Serialization::Deserializer& d, Core::User& owner)
{
    Serialization::TolerantRead(d, kRequiredFrom, [&] {
        // If the name reads and a later part throws, the owner keeps its old name too, never a mix
        // of two users.
        Core::User read = owner;
        Serialization::DeserializerFieldScope field(d, "Owner");
        TaskManagement::LoadOwner(d, read);
        field.Close();
        owner = std::move(read);
    });
}

}  // namespace

// Compares whole values and does not test bits: 0x4 is finished, but 0x6 is not, nor are paused
// (0x20) and cancelling (0x40).
bool IsFinishedStatus(uint32_t status)
{
    return status == kJobCompleted || status == kJobFailed || status == kJobCancelled ||
           status == kJobCompletedWithWarning;
}

// A field added to the record must be added here too. Progress is compared as a plain double, so a
// job whose progress is not a number is unequal even to itself.
bool operator==(const CentralizedJobInfo& a, const CentralizedJobInfo& b)
{
    return a.ID == b.ID && a.Status == b.Status && a.PausingReason == b.PausingReason && a.TaskID == b.TaskID &&
           a.WhenStarted == b.WhenStarted && a.WhenPaused == b.WhenPaused && a.WhenFinished == b.WhenFinished &&
           a.Progress == b.Progress && a.Owner == b.Owner && a.MachineID == b.MachineID &&
           a.ProgressEx == b.ProgressEx && a.Cookies == b.Cookies;
}

// Keys are compared in order: the same keys listed differently make a different filter.
bool operator==(const JobFilter& a, const JobFilter& b)
{
    return a.CreationDate == b.CreationDate && a.Status == b.Status && a.TaskID == b.TaskID && a.Keys == b.Keys;
}

Serialization::Serializer& SaveJobInfo(Serialization::Serializer& s, const CentralizedJobInfo& job)
{
    s.Write("ID", job.ID);
    Serialization::SaveUnnamedULongField(s, "Status", job.Status);
    WriteMap(s, "PausingReason", job.PausingReason);
    s.Write("TaskID", job.TaskID);
    s.Write("WhenStarted", job.WhenStarted);
    s.Write("WhenPaused", job.WhenPaused);
    s.Write("WhenFinished", job.WhenFinished);
    s.Write("Progress", job.Progress);
    WriteOwner(s, job.Owner);
    s.Write("MachineID", job.MachineID);
    Serialization::SaveField(s, "ProgressEx", job.ProgressEx);
    WriteMap(s, "Cookies", job.Cookies);
    return s;
}

// Members are assigned one by one as they are read. If TaskID fails at version 2, the error leaves
// with ID, Status and PausingReason already replaced, so a caller that needs all or nothing must
// read into a copy, as ReadValue does.
Serialization::Deserializer& LoadJobInfo(Serialization::Deserializer& d, CentralizedJobInfo& job)
{
    ReadValue(d, "ID", job.ID);
    ReadStatus(d, job.Status);
    ReadMap(d, "PausingReason", job.PausingReason);
    ReadValue(d, "TaskID", job.TaskID);
    ReadValue(d, "WhenStarted", job.WhenStarted);
    ReadValue(d, "WhenPaused", job.WhenPaused);
    ReadValue(d, "WhenFinished", job.WhenFinished);
    ReadValue(d, "Progress", job.Progress);
    ReadOwner(d, job.Owner);
    ReadValue(d, "MachineID", job.MachineID);
    ReadValue(d, "ProgressEx", job.ProgressEx);
    ReadMap(d, "Cookies", job.Cookies);
    return d;
}

Serialization::Serializer& SaveJobFilter(Serialization::Serializer& s, const JobFilter& filter)
{
    s.Write("CreationDate", filter.CreationDate);
    Serialization::SaveUnnamedULongField(s, "Status", filter.Status);
    s.Write("TaskID", filter.TaskID);
    Serialization::SaveField(s, "Keys", filter.Keys);
    return s;
}

Serialization::Deserializer& LoadJobFilter(Serialization::Deserializer& d, JobFilter& filter)
{
    ReadValue(d, "CreationDate", filter.CreationDate);
    ReadStatus(d, filter.Status);
    ReadValue(d, "TaskID", filter.TaskID);
    ReadValue(d, "Keys", filter.Keys);
    return d;
}

void SaveResumeOption(Serialization::Serializer& s, const Serialization::FieldInfo& field, ResumeOptions option)
{
    Serialization::SaveEnum(s, field, option, kResumeOptionNames);
}

// Has no guard of its own; LoadResumeParameters wraps it together with the field around it.
void LoadResumeOption(Serialization::Deserializer& d, const Serialization::FieldInfo& field, ResumeOptions& option)
{
    Serialization::LoadEnum(d, field, option, kResumeOptionNames);
}

Serialization::Serializer& SaveResumeParameters(Serialization::Serializer& s, const ResumeParameters& parameters)
{
    Serialization::SerializerFieldScope option(s, "Option");
    SaveResumeOption(s, "ResumeOptions", parameters.Option);
    // Must be closed before the map is written, or "NamedParameters" would land inside "Option".
    option.Close();
    WriteMap(s, "NamedParameters", parameters.NamedParameters);
    return s;
}

Serialization::Deserializer& LoadResumeParameters(Serialization::Deserializer& d, ResumeParameters& parameters)
{
    // One guard covers both the outer and the inner field, so at version 0 the lack of either
    // keeps the current option, and the map below is still read.
    Serialization::TolerantRead(d, kRequiredFrom, [&] {
        ResumeOptions read = parameters.Option;
        Serialization::DeserializerFieldScope option(d, "Option");
        LoadResumeOption(d, "ResumeOptions", read);
        option.Close();
        parameters.Option = read;
    });
    ReadMap(d, "NamedParameters", parameters.NamedParameters);
    return d;
}

Serialization::Serializer& SaveJobEventData(Serialization::Serializer& s, const JobEventData& data)
{
    // Written through the record's Form, which puts the job's version on "Info"; calling
    // SaveJobInfo directly would write the fields without it.
    Serialization::SaveField(s, "Info", data.Info);
    return s;
}

Serialization::Deserializer& LoadJobEventData(Serialization::Deserializer& d, JobEventData& data)
{
    // The job is read into a copy, so Info is replaced as a whole or not at all.
    ReadValue(d, "Info", data.Info);
    return d;
}

Serialization::Serializer& SaveJobSetStatusEventData(Serialization::Serializer& s, const JobSetStatusEventData& data)
{
    s.Write("ID", data.ID);
    Serialization::SaveUnnamedULongField(s, "Status", data.Status);
    return s;
}

Serialization::Deserializer& LoadJobSetStatusEventData(Serialization::Deserializer& d, JobSetStatusEventData& data)
{
    ReadValue(d, "ID", data.ID);
    ReadStatus(d, data.Status);
    return d;
}

Serialization::Serializer& SaveJobMessageEventData(Serialization::Serializer& s, const JobMessageEventData& data)
{
    s.Write("Module", data.Module);
    s.Write("ErrorCode", data.ErrorCode);
    return s;
}

Serialization::Deserializer& LoadJobMessageEventData(Serialization::Deserializer& d, JobMessageEventData& data)
{
    ReadValue(d, "Module", data.Module);
    ReadValue(d, "ErrorCode", data.ErrorCode);
    return d;
}

Serialization::Serializer& SaveJobProgressEventData(Serialization::Serializer& s, const JobProgressEventData& data)
{
    s.Write("ID", data.ID);
    // This Progress is a structured Core::Progress and goes through its Form, while the job
    // record's field of the same name is a plain double.
    Serialization::SaveField(s, "Progress", data.Progress);
    return s;
}

Serialization::Deserializer& LoadJobProgressEventData(Serialization::Deserializer& d, JobProgressEventData& data)
{
    ReadValue(d, "ID", data.ID);
    ReadValue(d, "Progress", data.Progress);
    return d;
}

}  // namespace JobManagement
