#pragma once
// The files of the log store (docs/formats.md, "Log store"): per job an events file in
// "LogEvents", a sequence of records of a 32-bit little-endian length and one entry packet,
// and a context file in "LogContexts" holding one context packet. Both are named by the
// job's GUID text; the common log's job id is the null GUID.
//
// Crash safety. A record goes out in one write, length and packet together, and is in the
// kernel when the append returns true, so a killed process loses no acknowledged entry (a
// power cut may). A record torn by a crash is cut off before the file is appended to again,
// so it cannot swallow later records. Files rewritten whole (the context, a trimmed events
// file) are replaced through a flushed temporary file, so a crash leaves the old content or
// the new.
//
// Damage. Reading takes one record at a time and never allocates more than the largest
// packet (LogStore::maxPacketSize, 16 MiB by default): a length above it, or past the end of
// the file, ends the records there. A packet that does not read is passed over (its length
// frames it), logged at level 3 with the job and the offset, and the reading says false.
//
// Folders are made on first use (mode 0700), files with mode 0600. Nothing here locks: the
// caller keeps one writer per job.
#include "common/file_object.h"
#include "common/guid.h"
#include "logs/log_entry.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace LogViewManagement {

constexpr uint32_t kDefaultMaxPacketSize = 16u * 1024 * 1024;

extern const char kEventsFolderName[];    // "LogEvents"
extern const char kContextsFolderName[];  // "LogContexts"

// Where a log store lives (Linux paths) and the largest packet it reads or writes.
struct LogStore {
    std::string eventsFolder;
    std::string contextsFolder;
    uint32_t maxPacketSize = kDefaultMaxPacketSize;

    // The two folders inside `folder`.
    static LogStore In(const std::string& folder);
    // The two folders inside the process's current directory (the service runs in its state
    // directory), built once on first use.
    static const LogStore& Current();
};

// The file name of a job's two files: the GUID text, upper case, without braces.
std::string JobFileName(const Common::GUID& jobId);
std::string EventsPath(const LogStore& store, const Common::GUID& jobId);
std::string ContextPath(const LogStore& store, const Common::GUID& jobId);

// Makes both folders when they are missing and, the first time in the process, removes the
// temporary files that a killed rewrite left there. False when a folder cannot be made.
bool PrepareLogStore(const LogStore& store, Common::Error& error);

// Opens the job's file for reading and writing, creating it (and the folders) when missing.
// Null with the reason in `error` on failure.
boost::shared_ptr<rio_file> OpenEventsFile(const LogStore& store, const Common::GUID& jobId, Common::Error& error);
boost::shared_ptr<rio_file> OpenContextFile(const LogStore& store, const Common::GUID& jobId, Common::Error& error);

// What reading an events file found.
struct EventsReadResult {
    // False when a packet did not read (it was passed over).
    bool allRead = true;
    // The end of the last whole record: where the next record belongs.
    uint64_t wholeEnd = 0;
    // The bytes after it: a torn last record, or damage that ends the records.
    uint64_t damagedBytes = 0;
};

// Reads the records of an events file from its start, appending each entry to `entries` in
// file order. `jobId` names the log in what is logged. When the file itself cannot be read
// `error` holds why, and what the result says of the file's end must not be acted on.
EventsReadResult ReadEntries(ro_file& file, const Common::GUID& jobId, uint32_t maxPacketSize,
                             std::vector<LogEntryPtr>& entries, Common::Error& error);

// One record: the 4-byte length and the packet.
std::vector<uint8_t> MakeEventsRecord(const std::vector<uint8_t>& packet);

// Appends one record at `end` (the size of the file's whole records) in one write. On a
// short or failed write the file is cut back to `end`, its error is taken out of the file
// into `error`, and the result is false. `sizeAfter` receives the file's size after the
// record.
bool AppendRecord(rio_file& file, uint64_t end, const std::vector<uint8_t>& record, uint64_t& sizeAfter,
                  Common::Error& error);

// Replaces a file of the store whole, through a flushed temporary file in its folder.
// Throws Common::Error.
void ReplaceStoreFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace LogViewManagement
