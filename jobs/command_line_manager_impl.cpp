#include "jobs/command_line_manager_impl.h"

#include "common/file_object.h"
#include "common/message_catalogue.h"
#include "common/resource.h"
#include "common/text.h"
#include "common/windows_registry.h"
#include "core/dispatch/operational_context.h"
#include "fs/local_path.h"
#include "jobs/job_error.h"
#include "platform/child_process.h"
#include "platform/directory.h"
#include "platform/impersonation.h"
#include "platform/system_error.h"
#include "processor/variant.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace CommandLineManagement {

namespace {

enum : uint64_t {
    kSiteCommandFailed = 0x00A7000200000001ull,
    kSiteNoCaller = 0x00A7000200000002ull,
    kSiteNoCurrentFolder = 0x00A7000200000003ull,
    kSiteCancelled = 0x00A7000200000004ull,
};

const uint32_t kErrorAccessDenied = 5;

Common::Error CommandFailed(const std::u16string& output)
{
    const Processor::String pattern(Common::MessageCatalogue::StringOr(
        CatalogueText::kCommandFailed, u"Не удалось выполнить команду \"{0}\"."));
    const Processor::String text = Processor::String::Format1(pattern, Processor::Variant(Processor::String(output)));
    return Common::Error(kSiteCommandFailed, ErrorCode::kCommandFailed, text.ToWide());
}

Common::Error NoCaller()
{
    Common::Error e(kSiteNoCaller, ErrorCode::kNoCaller, "A command runs only for a caller.");
    e.AttachWin32Error(kErrorAccessDenied);
    return e;
}

// The run's own error, the child's end by the signal, becomes the reason.
Common::Error Cancelled(const Common::Error& run)
{
    Common::Error e(kSiteCancelled, JobManagement::ErrorCode::kJobCancelled,
                    "The command was cancelled: its processes were ended.");
    if (run.IsFailure())
        e.SetCause(run);
    return e;
}

std::chrono::milliseconds KillTimeout()
{
    uint32_t ms = kDefaultKillTimeoutMs;
    if (const char16_t* key = Common::Resource::GetValue("registry_settings"))
        ms = Windows::Registry::ReadDwordValue(Windows::Registry::Location(0), key, kKillTimeoutValue, ms);
    return std::chrono::milliseconds(ms);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The working directory as a Linux path; a relative one lies in the service's current folder.
Common::Error WorkingDirectoryOf(const std::u16string& directory, std::string& linuxPath)
{
    std::string current;
    if (!FileSystem::IsAnchoredPath(directory) && !Platform::CurrentDirectory(current))
        return Common::FileError::FromSystem(kSiteNoCurrentFolder, "getcwd", Platform::GetLastError());
    return FileSystem::ResolveLocalPath(directory, current, linuxPath);
}

// The program as the spawn operation takes it: a path (one with a separator or an anchor,
// quoted or not) as a Linux path, relative ones in the working directory where the child
// starts; a bare name as it is, for the search along PATH.
Common::Error ProgramOf(const std::u16string& command, const std::string& workingDirectory, std::u16string& program)
{
    std::u16string text = command;
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.substr(1, text.size() - 2);
    if (!FileSystem::IsAnchoredPath(text) && text.find_first_of(u"\\/") == std::u16string::npos) {
        program = command;
        return Common::Error();
    }
    std::string base = workingDirectory;
    if (base.empty() && !FileSystem::IsAnchoredPath(text) && !Platform::CurrentDirectory(base))
        return Common::FileError::FromSystem(kSiteNoCurrentFolder, "getcwd", Platform::GetLastError());
    std::string linuxPath;
    Common::Error e = FileSystem::ResolveLocalPath(text, base, linuxPath);
    if (e.IsSuccess())
        program = Common::Utf8ToWide(linuxPath);
    return e;
}

// The handler of the call's worker while its child runs: a cancel ends the child's process
// group (SIGTERM, SIGKILL after the grace), on a thread of its own, so that the canceller
// does not wait out the grace. The call waits for that thread (Finish) before it returns,
// so that a cancelled call leaves nothing of its command running.
class ChildCanceller : public Core::OperationalHandler {
public:
    ~ChildCanceller() override { Finish(); }

    // The spawn operation's notices: the child's group once it started, 0 once it ended.
    void OnGroup(int group)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (group <= 0) {
            m_ended = true;
            return;
        }
        m_group = group;
        if (m_cancelled)
            BeginEnding();
    }

    // A cancel before the child started ends it as soon as it has; one after its end has
    // nothing left to end.
    void Cancel(Common::Error& result) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        result = Common::Error();
        if (m_cancelled)
            return;
        m_cancelled = true;
        if (m_group > 0 && !m_ended)
            BeginEnding();
    }

    // The client's going leaves the command to run to its end, as before it had a handler.
    void OnDisconnect(Common::Error& result) override { result = Common::Error(); }

    // Waits until the group has been ended, if that was begun; true when it was.
    bool Finish()
    {
        if (m_ender.joinable())
            m_ender.join();
        std::lock_guard<std::mutex> hold(m_lock);
        return m_ending;
    }

private:
    // With the lock held.
    void BeginEnding()
    {
        m_ending = true;
        const pid_t group = m_group;
        try {
            m_ender = std::thread([group] { Platform::EndProcessGroup(group, KillTimeout()); });
        } catch (const std::system_error&) {
            // No thread for the grace: the group is killed at once.
            Platform::EndProcessGroup(group, std::chrono::milliseconds(0));
        }
    }

    std::mutex m_lock;
    int m_group = 0;
    bool m_ended = false;
    bool m_cancelled = false;
    bool m_ending = false;
    std::thread m_ender;
};

// Keeps the handler pushed on the calling thread's context for its life.
class PushedHandler {
public:
    PushedHandler(Core::OperationalContext* context, Core::OperationalHandler* handler) : m_context(context)
    {
        if (m_context)
            m_context->SetHandler(handler);
    }
    ~PushedHandler()
    {
        if (m_context)
            m_context->SetHandler(nullptr);
    }
    PushedHandler(const PushedHandler&) = delete;
    PushedHandler& operator=(const PushedHandler&) = delete;

private:
    Core::OperationalContext* m_context;
};

}  // namespace

const char16_t kKillTimeoutValue[] = u"CommandLineKillTimeout";

Processor::QueryResult CmdLineCallback::QueryInterface(uint32_t number)
{
    return Processor::QueryFor<Processor::SpawnOperationCallback>(this, number);
}

void CmdLineCallback::Output(const Processor::String& text, uint32_t stream)
{
    Append(stream == kStandardOutput ? m_output : m_errors, text.ToWide());
}

void CmdLineCallback::Append(std::u16string& to, const std::u16string& piece) const
{
    if (to.size() >= m_limit)
        return;
    size_t take = std::min(piece.size(), m_limit - to.size());
    // A pair is kept whole or not at all.
    if (take < piece.size() && take > 0 && IsHighSurrogate(piece[take - 1]))
        --take;
    to.append(piece, 0, take);
}

CommandLineManagerImpl::CommandLineManagerImpl() { Register<CommandLineManager>(this); }

Common::Error CommandLineManagerImpl::ExecuteCmdLine(const std::u16string& commandLine,
                                                     const std::u16string& directory)
{
    const SplitCommand split = SplitCommandLine(commandLine);
    return Execute(split.command, split.arguments, directory);
}

Common::Error CommandLineManagerImpl::Execute(const std::u16string& command, const std::u16string& arguments,
                                              const std::u16string& directory)
{
    if (!Platform::ThreadToken())
        return NoCaller();
    // Both are paths in Windows or Linux form, as the file manager takes them.
    std::string workingDirectory;
    if (!directory.empty()) {
        Common::Error e = WorkingDirectoryOf(directory, workingDirectory);
        if (e.IsFailure())
            return e;
    }
    std::u16string program;
    Common::Error e = ProgramOf(command, workingDirectory, program);
    if (e.IsFailure())
        return e;
    Processor::AutoRef<CmdLineCallback> callback = Processor::Create<CmdLineCallback>();
    Processor::AutoRef<Processor::SpawnOperation> operation = Processor::SpawnOperation::Create(callback);
    operation->SetCommand(Processor::String(program));
    if (!arguments.empty())
        operation->SetArguments(Processor::String(arguments));
    if (!workingDirectory.empty())
        operation->SetWorkingDirectory(Processor::String(Common::Utf8ToWide(workingDirectory)));
    ChildCanceller canceller;
    operation->SetGroupHandler([&canceller](int group) { canceller.OnGroup(group); });
    Common::Error result;
    {
        PushedHandler pushed(Core::GetOperationalContextAccessor().GetOperationalContext(), &canceller);
        result = operation->Run();
    }
    // Popped: no cancel comes any more, and an ending that was begun is waited for.
    const bool cancelled = canceller.Finish();
    const std::u16string output = callback->StandardOutput() + callback->ErrorOutput();
    if (result.IsFailure() && !output.empty())
        result.SetCause(CommandFailed(output));
    if (cancelled)
        return Cancelled(result);
    return result.IsSuccess() ? Common::Error::NoError() : result;
}

}  // namespace CommandLineManagement
