/*
 * Hands out the paths the end-to-end tests run or load, each taken from a macro that must already
 * be defined when this file is compiled. Each path is a function-local static, built on its first
 * call and not at load time, so the functions also work from initializers in other files.
 */
#include "tests/harness/host_paths.h"

namespace EndToEnd {

const std::string& HostProgram()
{
    // Initialization of a local static is thread-safe, and the returned reference stays valid
    // until the program's statics are destroyed.
    static const std::string path = AGENT_HOST_PATH;
    return path;
}
const std::string& AgentModule()
{
    static const std::string path = AGENT_MODULE_PATH;
    return path;
}
const std::string& TestModule()
{
    static const std::string path = AGENT_TEST_MODULE_PATH;
    return path;
}
const std::string& TestSettingsModule()
{
    static const std::string path = AGENT_TEST_SETTINGS_MODULE_PATH;
    return path;
}
const std::string& CallModule()
{
    static const std::string path = AGENT_CALL_MODULE_PATH;
    return path;
}

const std::string& EventPlugin()
{
    // A new path needs three things together: its macro in the build, a function here and its
    // declaration in the header.
    static const std::string path = AGENT_EVENT_PLUGIN_PATH;
    return path;
}

const std::string& TaskPlugin()
{
    static const std::string path = AGENT_TASK_PLUGIN_PATH;
    return path;
}

const std::string& ScriptedJobsTaskPlugin()
{
    static const std::string path = AGENT_SCRIPTED_JOBS_TASK_PLUGIN_PATH;
    return path;
}

const std::string& OutsideModule()
{
    static const std::string path = AGENT_OUTSIDE_MODULE_PATH;
    return path;
}
const std::string& OutsidePlugin()
{
    static const std::string path = AGENT_OUTSIDE_PLUGIN_PATH;
    return path;
}
const std::string& ResourceCompiler()
{
    static const std::string path = AGENT_RESOURCE_COMPILER;
    return path;
}
const std::string& BundleTool()
{
    static const std::string path = AGENT_BUNDLE_TOOL;
    return path;
}
const std::string& BundleDirectory()
{
    static const std::string path = AGENT_BUNDLE_DIR;
    return path;
}
const std::string& TestAddonA()
{
    static const std::string path = TEST_ADDON_A_PATH;
    return path;
}
const std::string& TestAddonB()
{
    static const std::string path = TEST_ADDON_B_PATH;
    return path;
}

}  // namespace EndToEnd
