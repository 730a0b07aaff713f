#include "logs/log_query.h"

#include "common/text.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace LogViewManagement {

namespace {

typedef Serialization::ParametersMap Map;

void ReadGuid(const std::u16string& text, Common::GUID& field)
{
    Common::GUID id;
    if (Common::Guid::Parse(id, Common::NarrowAscii(text)))
        field = id;
}

void ReadNumber(const std::u16string& text, uint32_t& field)
{
    uint64_t value = 0;
    if (Common::Text::ParseNumber(value, Common::NarrowAscii(text)) && value <= std::numeric_limits<uint32_t>::max())
        field = static_cast<uint32_t>(value);
}

// Lays the twelve keys that the map holds over the row.
void ApplyContext(const Map& context, LogContext& row)
{
    for (const Map::value_type& item : context) {
        const std::string& key = item.first;
        const std::u16string& value = item.second;
        if (key == "JobID")
            ReadGuid(value, row.JobID);
        else if (key == "TaskID")
            ReadGuid(value, row.TaskID);
        else if (key == "TaskName")
            row.TaskName = value;
        else if (key == "TaskCategory")
            row.TaskCategory = value;
        else if (key == "TaskOwner")
            row.TaskOwner = value;
        else if (key == "MachineID")
            ReadGuid(value, row.MachineID);
        else if (key == "MachineName")
            row.MachineName = value;
        else if (key == "PolicyID")
            ReadGuid(value, row.PolicyID);
        else if (key == "PolicyName")
            row.PolicyName = value;
        else if (key == "InstanceID")
            ReadGuid(value, row.InstanceID);
        else if (key == "InstanceName")
            row.InstanceName = value;
        else if (key == "InstanceType")
            ReadNumber(value, row.InstanceType);
    }
}

bool HasRowKey(const Map& context)
{
    static const char* const kKeys[] = {"JobID",    "TaskID",      "TaskName",   "TaskCategory",
                                        "TaskOwner", "MachineID",  "MachineName", "PolicyID",
                                        "PolicyName", "InstanceID", "InstanceName", "InstanceType"};
    for (const char* key : kKeys)
        if (context.count(key))
            return true;
    return false;
}

// A filter text upper-cased once for the query; `valid` false when it could not be.
struct PrefixFilter {
    bool set = false;
    bool valid = true;
    std::u16string upper;

    explicit PrefixFilter(const Core::Optional<std::u16string>& text)
    {
        if (!text.HasValue())
            return;
        set = true;
        upper = text.Value();
        valid = Common::Text::ToUpper(upper);
    }

    bool Matches(const std::u16string& field) const
    {
        if (!set)
            return true;
        if (!valid)
            return false;
        if (upper.empty())
            return field.empty();
        std::u16string mapped = field;
        if (!Common::Text::ToUpper(mapped))
            return false;
        return mapped.size() >= upper.size() && mapped.compare(0, upper.size(), upper) == 0;
    }
};

class Filter {
public:
    explicit Filter(const RowSelection& selection)
        : m_f(selection.Filter), m_taskName(m_f.TaskName), m_instanceName(m_f.InstanceName),
          m_machineName(m_f.MachineName)
    {
    }

    // Whether the log can hold an entry inside the date bounds.
    bool MayHold(const JobLogInfo& log) const
    {
        if (m_f.StartDate.HasValue() && log.NewestTime < m_f.StartDate.Value())
            return false;
        if (m_f.FinishDate.HasValue() && log.OldestTime > m_f.FinishDate.Value())
            return false;
        return true;
    }

    bool PassesRow(const LogContext& row) const
    {
        if (m_f.TaskID.HasValue() && !(m_f.TaskID.Value() == row.TaskID))
            return false;
        if (m_f.TaskOwner.HasValue() && m_f.TaskOwner.Value() != row.TaskOwner)
            return false;
        if (!m_taskName.Matches(row.TaskName))
            return false;
        if (m_f.MachineID.HasValue() && !(m_f.MachineID.Value() == row.MachineID))
            return false;
        if (!m_machineName.Matches(row.MachineName))
            return false;
        if (m_f.PolicyID.HasValue() && !(m_f.PolicyID.Value() == row.PolicyID))
            return false;
        if (m_f.InstanceID.HasValue() && !(m_f.InstanceID.Value() == row.InstanceID))
            return false;
        if (m_f.InstanceType.HasValue() && m_f.InstanceType.Value() != row.InstanceType)
            return false;
        if (!m_instanceName.Matches(row.InstanceName))
            return false;
        if (m_f.JobID.HasValue() && !(m_f.JobID.Value() == row.JobID))
            return false;
        return true;
    }

    bool PassesEntry(const LogEntry& entry) const
    {
        if (m_f.StartDate.HasValue() && entry.Time < m_f.StartDate.Value())
            return false;
        if (m_f.FinishDate.HasValue() && entry.Time > m_f.FinishDate.Value())
            return false;
        if (m_f.Code.HasValue() && m_f.Code.Value() != entry.Code)
            return false;
        if (m_f.SeverityFlags.HasValue() && (m_f.SeverityFlags.Value() & SeverityClassOf(entry.Severity)) == 0)
            return false;
        return true;
    }

private:
    const RowFilter& m_f;
    PrefixFilter m_taskName;
    PrefixFilter m_instanceName;
    PrefixFilter m_machineName;
};

struct Match {
    int64_t time;
    // The position in the order of collection, which decides between equal times.
    uint64_t order;
    const LogEntry* entry;
    const JobLogInfo* log;
};

// The matches that the page needs: all of them for a long page, else only the first
// `keep` in the query's order, in a heap whose top is the last of those kept; and the
// count of all.
class PageCollector {
public:
    PageCollector(bool ascending, size_t keep) : m_before{ascending}, m_keep(keep), m_bounded(keep <= kBoundedPage) {}

    void Add(const Match& m)
    {
        ++m_total;
        if (m_keep == 0)
            return;
        if (!m_bounded || m_kept.size() < m_keep) {
            m_kept.push_back(m);
            if (m_bounded)
                std::push_heap(m_kept.begin(), m_kept.end(), m_before);
            return;
        }
        if (!m_before(m, m_kept.front()))
            return;
        std::pop_heap(m_kept.begin(), m_kept.end(), m_before);
        m_kept.back() = m;
        std::push_heap(m_kept.begin(), m_kept.end(), m_before);
    }

    uint64_t Total() const { return m_total; }

    // The first `keep` matches in order.
    std::vector<Match>& Sorted()
    {
        if (m_bounded) {
            std::sort_heap(m_kept.begin(), m_kept.end(), m_before);
        } else if (m_keep < m_kept.size()) {
            std::partial_sort(m_kept.begin(), m_kept.begin() + m_keep, m_kept.end(), m_before);
            m_kept.resize(m_keep);
        } else {
            std::sort(m_kept.begin(), m_kept.end(), m_before);
        }
        return m_kept;
    }

private:
    // Pages up to this long are kept in the heap.
    static constexpr size_t kBoundedPage = 65536;

    // (time, order) is unique, so ordering by it is the stable sort by time.
    struct Before {
        bool ascending;
        bool operator()(const Match& a, const Match& b) const
        {
            if (a.time != b.time)
                return ascending ? a.time < b.time : a.time > b.time;
            return a.order < b.order;
        }
    };

    Before m_before;
    size_t m_keep;
    bool m_bounded;
    uint64_t m_total = 0;
    std::vector<Match> m_kept;
};

}  // namespace

LogContext BuildJobRow(const Map& logContext, const Map& entryData)
{
    LogContext row;
    ApplyContext(logContext, row);
    ApplyContext(entryData, row);
    return row;
}

LogRow BuildLogRow(const LogEntry& entry, const LogContext& jobRow)
{
    LogRow row;
    row.Time = entry.Time;
    row.Code = entry.Code;
    row.Message = entry.Message;
    row.Severity = SeverityClassOf(entry.Severity);
    row.TaskID = jobRow.TaskID;
    row.TaskName = jobRow.TaskName;
    row.TaskOwner = jobRow.TaskOwner;
    row.PolicyID = jobRow.PolicyID;
    row.PolicyName = jobRow.PolicyName;
    row.InstanceID = jobRow.InstanceID;
    row.InstanceType = jobRow.InstanceType;
    row.InstanceName = jobRow.InstanceName;
    row.MachineID = jobRow.MachineID;
    row.MachineName = jobRow.MachineName;
    row.Category = jobRow.TaskCategory;
    return row;
}

uint32_t QueryLogs(const JobLogInfoList& logs, const RowSelection& selection, LogRowList& rows)
{
    rows.clear();
    const Filter filter(selection);
    const size_t offset = selection.StartOffset;
    PageCollector page(selection.AscendingOrder, selection.Limit == 0 ? 0 : offset + selection.Limit);
    uint64_t order = 0;
    for (const JobLogInfo& log : logs) {
        if (!filter.MayHold(log)) {
            order += log.Entries.size();
            continue;
        }
        const LogContext logRow = BuildJobRow(log.Context, Map());
        const bool logRowPasses = filter.PassesRow(logRow);
        for (const LogEntryPtr& pointer : log.Entries) {
            const LogEntry& entry = *pointer;
            const uint64_t position = order++;
            if (!filter.PassesEntry(entry))
                continue;
            // An entry without a context key of its own has its log's row.
            if (entry.Data.empty() || !HasRowKey(entry.Data)) {
                if (logRowPasses)
                    page.Add(Match{entry.Time, position, &entry, &log});
                continue;
            }
            LogContext own = logRow;
            ApplyContext(entry.Data, own);
            if (filter.PassesRow(own))
                page.Add(Match{entry.Time, position, &entry, &log});
        }
    }

    const uint32_t total = static_cast<uint32_t>(page.Total());
    const std::vector<Match>& sorted = page.Sorted();
    // Rows are built for the page alone.
    for (size_t i = offset; i < sorted.size(); ++i)
        rows.push_back(BuildLogRow(*sorted[i].entry, BuildJobRow(sorted[i].log->Context, sorted[i].entry->Data)));
    return total;
}

}  // namespace LogViewManagement
