#pragma once
// Where the build put what the end-to-end tests run.
#include <string>

namespace EndToEnd {

const std::string& HostProgram();     // agent-host
const std::string& AgentModule();     // libagent.so beside it
const std::string& TestModule();      // the agent's module with the test components
const std::string& TestSettingsModule(); // the agent's module with a clock and remote hosts set by the environment
const std::string& CallModule();      // the agent's module with the test component 990
const std::string& EventPlugin();     // libHullBundleEx.so of the event tests
const std::string& TaskPlugin();      // libHullBundleEx.so of the task manager tests
const std::string& ScriptedJobsTaskPlugin(); // the same, the job manager replaced by a scripted one
const std::string& OutsideModule();   // the agent's module with the outside components' test servers
const std::string& OutsidePlugin();   // libHullBundleEx.so of those test servers, beside the agent's module
const std::string& ResourceCompiler(); // resource_compiler
const std::string& BundleTool();      // bundle_resources
const std::string& BundleDirectory(); // the build's bundles, the test bundles among them
const std::string& TestAddonA();
const std::string& TestAddonB();

}  // namespace EndToEnd
