#pragma once
// The command-line manager, component 167 "CommandLineManager": runs a program, or a whole
// command line, as a child process in the identity of the calling thread (the caller of the
// request, which the worker impersonates) and returns when the child has ended.
//
// Execute hands the command, the argument text (split into words, never given to a shell:
// ";", "|", "$" are letters) and the working directory to Processor::SpawnOperation. The
// directory and a command that is a path are in Windows or Linux form, as the file manager
// takes paths (fs/local_path.h): a relative directory lies in the service's current folder,
// a relative command in the working directory, and a bare command name is searched along
// PATH; a path that maps to nothing fails with the file layer's error before anything
// starts. A
// child that cannot start or ends with another exit code than 0 gives the spawn operation's
// error (catalogue text 865, or 1195 with "ExitCode"); when the child wrote anything, its
// reason is 0xA70003 (catalogue text 498) with the standard output directly followed by the
// error output as {0}. Each of the two texts keeps at most kOutputLimit characters; the
// rest is read and dropped, so that the child still ends and a child that writes without
// end cannot exhaust the service.
//
// A thread that acts for nobody would have the child run as the service itself: Execute
// refuses then with 0xA70004, reason Win32 error 5, and starts nothing.
//
// While the child runs, a cancel of the call's worker (the job manager's Cancel of its job)
// ends the child's process group: SIGTERM to all of it at once, SIGKILL to what still runs
// after the grace period, the DWORD "CommandLineKillTimeout" in milliseconds under the
// registry settings key (HKLM "Software\Vornite\PlateMarshal\Settings"; default 10000),
// read at each cancel. The call then returns, once nothing of the group runs any more,
// 0x8f0003 (the job's cancel code) with the run's error, and the output, as its reason. A
// cancel that comes after the child ended changes nothing. The client's going does not end
// the child.
//
// The component keeps no state: calls run side by side, each with its own callback and
// operation.
#include "binding/component.h"
#include "jobs/command_line_manager.h"
#include "processor/spawn_operation.h"

#include <cstddef>
#include <cstdint>

namespace CommandLineManagement {

// The characters (UTF-16 units) kept of each output stream of a child.
constexpr size_t kOutputLimit = 1048576;

// The grace of a cancelled child's process group between SIGTERM and SIGKILL: the value's
// name under the registry settings key, and its default.
extern const char16_t kKillTimeoutValue[];  // "CommandLineKillTimeout"
constexpr uint32_t kDefaultKillTimeoutMs = 10000;

// The output collector of one run.
class CmdLineCallback : public Processor::SpawnOperationCallback {
public:
    explicit CmdLineCallback(size_t limit = kOutputLimit) : m_limit(limit) {}

    Processor::QueryResult QueryInterface(uint32_t number) override;
    // Stream 0 to the standard-output text, any other to the error-output text.
    void Output(const Processor::String& text, uint32_t stream) override;

    const std::u16string& StandardOutput() const { return m_output; }
    const std::u16string& ErrorOutput() const { return m_errors; }

private:
    void Append(std::u16string& to, const std::u16string& piece) const;

    const size_t m_limit;
    std::u16string m_output;
    std::u16string m_errors;
};

class CommandLineManagerImpl : public CommandLineManager, public ComponentManagement::Component {
public:
    CommandLineManagerImpl();

    // ComponentManagement::Component
    uint32_t GetNumber() const override { return kCommandLineManagerId; }
    std::string GetName() const override { return kCommandLineManagerName; }
    uint64_t GetInterfaceVersion() const override { return kCommandLineManagerVersion; }
    uint64_t GetSecondVersion() const override { return kCommandLineManagerVersion; }

    // CommandLineManager
    Common::Error ExecuteCmdLine(const std::u16string& commandLine, const std::u16string& directory) override;
    Common::Error Execute(const std::u16string& command, const std::u16string& arguments,
                          const std::u16string& directory) override;
};

}  // namespace CommandLineManagement
