#include "tasks/task_schedule_script.h"

#include "common/resource.h"

#include <boost/make_shared.hpp>

namespace TaskManagement {

namespace {
const uint64_t kSiteNoBehavior = 0x0090012300000001ull;
}  // namespace

boost::shared_ptr<ScheduleManagement::ScheduleScript> MakeTaskScheduleScript(const Task& task)
{
    const char16_t* behavior = Common::Resource::GetValue("components_behavior");
    if (!behavior)
        throw Common::Error(kSiteNoBehavior, 1, "Components behavior not defined in resource");
    auto script = boost::make_shared<ScheduleManagement::ScheduleScript>();
    script->ExecCmd = u"/script:" + Common::GuidToWString(task.ID) + u" /" + behavior;
    script->ExecApp = u"*Activator*";
    return script;
}

Task MakeSchedulerCopy(const Task& task)
{
    Task copy = task;
    copy.Script = MakeTaskScheduleScript(task);
    return copy;
}

}  // namespace TaskManagement
