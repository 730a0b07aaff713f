#include "schedule/schedule_script.h"

#include <boost/make_shared.hpp>

namespace ScheduleManagement {

namespace {

const bool kFactoryRegistered = RegisterScheduleScriptFactory();

}  // namespace

bool RegisterScheduleScriptFactory()
{
    return Serialization::RegisterObjectFactory(ScheduleScript::kClassId,
                                                boost::make_shared<Serialization::SimpleFactory<ScheduleScript>>());
}

// Whoever makes a script links this file, and with it the registration above.
ScheduleScript::ScheduleScript() { (void)kFactoryRegistered; }

void ScheduleScript::Serialize(Serialization::Serializer& s) const
{
    s.Write("ExecApp", ExecApp);
    s.Write("ExecCmd", ExecCmd);
}

void ScheduleScript::Deserialize(Serialization::Deserializer& d)
{
    std::u16string app, cmd;
    d.Read("ExecApp", app);
    d.Read("ExecCmd", cmd);
    ExecApp = std::move(app);
    ExecCmd = std::move(cmd);
}

}  // namespace ScheduleManagement
