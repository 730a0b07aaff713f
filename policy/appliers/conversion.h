#pragma once
// The conversion of a disk policy's archive into a virtual machine: the recorded request
// that converts it (wrapped in a remote launch when the conversion runs on another
// machine) and the task that carries it. Nothing is sent while a policy is applied except,
// for another target machine, the look-up of the archive there.
#include "binding/script.h"
#include "common/error.h"
#include "schedule/schedule.h"

#include <boost/function.hpp>

#include <string>

namespace SecurityManagement {
class SecurityManager;
}

namespace PolicyManagement {

class Applier;

// Records the conversion request of the applier's policy into `script` (replaced only on
// success). The security manager gives the pin check of the connection to another target
// machine.
Common::Error BuildConversionScript(Applier& applier, SecurityManagement::SecurityManager* securityManager,
                                    Core::ScriptPtr& script);

// Builds the conversion script and adds the "Archive to VM conversion" task with the given
// triggers to the applier's batch; no task when the script cannot be built.
Common::Error AddConversionTask(Applier& applier, SecurityManagement::SecurityManager* securityManager,
                                const ScheduleManagement::Schedule& triggers);

// Whether a host name names this machine. The default asks the network layer; tests whose
// every address is local replace it.
typedef boost::function<bool(const std::u16string& hostName)> LocalHostTest;
// Installs the test (empty: the default) and returns the one before.
LocalHostTest SetLocalHostTest(const LocalHostTest& test);

}  // namespace PolicyManagement
