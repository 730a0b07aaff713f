#pragma once
// ScheduleManagement::StatusObserver: what a scheduler tells about the tasks it starts. The
// task manager hands one to its scheduler; a scheduler that reports nothing releases it.
namespace ScheduleManagement {

class StatusObserver {
public:
    virtual ~StatusObserver() = default;
};

}  // namespace ScheduleManagement
