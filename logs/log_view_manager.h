#pragma once
// The log view as component 179 "LogViewManager" serves it: the interface
// LogViewManagement::LogViewManager, the server stub that turns a method number into the
// routine of that method, and the list forms of the results.
//
// Methods (interface version 3, lowest 1), with the wire names and modes of their arguments:
//   1 "GetLogs"             "selection" (0), "totalRows" (2), "rows" (0)
//   2 "ClearLogs"           none
//   3 "GetStatistics"       "filter" (0), "statistics" (0)
//   4 "GetTotalStatistics"  "statistics" (0)
// An argument missing from a request keeps its default (a selection without conditions,
// ascending, from offset 0 without a limit); "totalRows" is never read. Results are written
// only when the method succeeds. A method number outside 1 to 4 throws 0xAD000B before any
// argument is read. The stub does not own the component.
#include "binding/component_info.h"
#include "binding/routine.h"
#include "logs/records/log_records.h"

#include <cstdint>
#include <list>
#include <string>

namespace LogViewManagement {

class LogViewManager {
public:
    // The rows that the selection picks, ordered and paged, and how many matched in all.
    virtual Common::Error GetLogs(const RowSelection& selection, uint32_t& totalRows, LogRowList& rows) const = 0;
    virtual Common::Error ClearLogs() = 0;
    virtual Common::Error GetStatistics(const StatisticsFilter& filter, StatisticsEntryList& statistics) const = 0;
    virtual Common::Error GetTotalStatistics(TotalStatistics& statistics) const = 0;
    virtual ~LogViewManager() = default;
};

enum LogViewMethod : uint32_t {
    kGetLogs = 1,
    kClearLogs = 2,
    kGetStatistics = 3,
    kGetTotalStatistics = 4,
};

constexpr uint32_t kLogViewManagerId = 179;
extern const char kLogViewManagerName[];  // "LogViewManager"

class LogViewManagerComponentStub : public Core::ComponentStub {
public:
    explicit LogViewManagerComponentStub(LogViewManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

    uint32_t ComponentId() const { return m_componentId; }
    const std::string& ComponentName() const { return m_componentName; }

private:
    LogViewManager* m_component;
    uint32_t m_componentId;
    std::string m_componentName;
};

}  // namespace LogViewManagement
