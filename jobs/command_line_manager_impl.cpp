#include "jobs/command_line_manager_impl.h"

#include "common/file_object.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "fs/local_path.h"
#include "platform/directory.h"
#include "platform/impersonation.h"
#include "platform/system_error.h"
#include "processor/variant.h"

namespace CommandLineManagement {

namespace {

enum : uint64_t {
    kSiteCommandFailed = 0x00A7000200000001ull,
    kSiteNoCaller = 0x00A7000200000002ull,
    kSiteNoCurrentFolder = 0x00A7000200000003ull,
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

}  // namespace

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
    Common::Error result = operation->Run();
    if (result.IsSuccess())
        return Common::Error::NoError();
    const std::u16string output = callback->StandardOutput() + callback->ErrorOutput();
    if (!output.empty())
        result.SetCause(CommandFailed(output));
    return result;
}

}  // namespace CommandLineManagement
