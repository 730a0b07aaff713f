#pragma once
// LogViewManagement::JobLog: one job's log as the store keeps it in memory: its context
// map, its entries in order of arrival, the oldest and newest entry time and the sizes of
// its two files (log_store.h). A job log is open (its events file held) until it is closed;
// a closed log still answers from memory, opens its events file only for the length of an
// append and no longer writes its context.
//
// A job log has no lock: its owner (the event logger) serialises every call.
//
// LogViewManagement::ThresholdAccumulator: the walker with which the clean-up finds how
// much of the store fits under a size limit.
#include "common/guid.h"
#include "logs/log_entry.h"
#include "logs/log_store.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace LogViewManagement {

// The job id of the common log, and whether a job id is set (not null).
extern const Common::GUID kCommonLogJobId;
bool IsJobIdSet(const Common::GUID& jobId);

// The header values that a context without entries gets when it is read.
extern const char16_t kProductName[];  // "Vornite Plate Marshal"
extern const char16_t kProductVersion[];  // "10.0"
extern const char16_t kProductBuild[];  // "0"

class JobLog {
public:
    // Reads the job's log from its files, creating what is missing, and with `closeAtOnce`
    // closes it again. An events file that ends in a torn record is cut back to its whole
    // records first. Throws Common::Error code 1: "Cannot read context file." when the
    // context file cannot be read, without a text when the events file cannot be opened or
    // read (the file layer's error as the reason); a context packet that does not read
    // throws the deserializer's error.
    static boost::shared_ptr<JobLog> Open(const LogStore& store, const Common::GUID& jobId, bool closeAtOnce);

    // Keeps the entry (also when it cannot be stored), follows its time into the oldest and
    // newest time and appends it to the events file. False when it was not stored: the file
    // cannot be opened, the entry cannot be written as a packet or is larger than the store
    // takes, or the write failed (the file is then cut back to its whole records).
    bool AddEntry(const LogEntryPtr& entry);

    // Removes every entry older than `time` and rewrites the events file from the others,
    // in their order. Nothing happens when no entry is older. False, with memory and file
    // as they were, when the file cannot be rewritten.
    bool Trim(int64_t time);

    // Replaces the context and its file; nothing when the log is closed. False, with the
    // error logged and the new map kept in memory, when the file cannot be replaced.
    bool WriteContext(const Serialization::ParametersMap& context);

    // Sets the closed flag and releases the events file.
    void Close();

    const Common::GUID& JobId() const { return m_jobId; }
    const Serialization::ParametersMap& Context() const { return m_context; }
    // One value of the context; false when the key is absent.
    bool ContextValue(const std::string& key, std::u16string& value) const;
    // The job id that the context holds under "JobID"; false when it holds none that parses.
    bool ContextJobId(Common::GUID& jobId) const;
    // 0 while there is no entry.
    int64_t OldestTime() const { return m_oldestTime; }
    int64_t NewestTime() const { return m_newestTime; }
    const std::vector<LogEntryPtr>& Entries() const { return m_entries; }
    size_t EntryCount() const { return m_entries.size(); }
    bool IsClosed() const { return m_closed; }
    uint64_t ContextsSize() const { return m_contextsSize; }
    uint64_t EventsSize() const { return m_eventsSize; }
    uint64_t TotalSize() const { return m_contextsSize + m_eventsSize; }

private:
    JobLog(const LogStore& store, const Common::GUID& jobId);

    void ReadContext();
    void ReadEvents();
    bool AppendEntry(const LogEntry& entry);
    void FollowTime(int64_t time);

    LogStore m_store;
    Common::GUID m_jobId;
    boost::shared_ptr<rio_file> m_eventsFile;
    Serialization::ParametersMap m_context;
    int64_t m_oldestTime = 0;
    int64_t m_newestTime = 0;
    std::vector<LogEntryPtr> m_entries;
    bool m_closed = false;
    uint64_t m_contextsSize = 0;
    uint64_t m_eventsSize = 0;
};
typedef boost::shared_ptr<JobLog> JobLogPtr;

// The names of the files in the context folder: one per stored job log (the names that
// parse as GUIDs are job ids). Empty when the folder is missing.
std::vector<std::u16string> ListJobLogNames(const LogStore& store);

// An item of a walk: a key (an entry time, say) and the size that it stands for.
struct WalkItem {
    uint64_t key = 0;
    uint64_t size = 0;
};

class ItemWalker {
public:
    virtual ~ItemWalker() = default;
    // False stops the walk.
    virtual bool Visit(const WalkItem& item) = 0;
};

// Accepts items while their sizes add up to no more than the limit.
class ThresholdAccumulator : public ItemWalker {
public:
    explicit ThresholdAccumulator(uint64_t limit) : m_limit(limit) {}

    bool Visit(const WalkItem& item) override;

    // (no item accepted, the key of the last item accepted; 0 when none was).
    std::pair<bool, uint64_t> Result() const { return std::make_pair(m_noneAccepted, m_lastKey); }
    uint64_t Accumulated() const { return m_accumulated; }

private:
    uint64_t m_limit;
    uint64_t m_accumulated = 0;
    bool m_noneAccepted = true;
    uint64_t m_lastKey = 0;
};

}  // namespace LogViewManagement
