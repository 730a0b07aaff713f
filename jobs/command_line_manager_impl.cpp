#include "jobs/command_line_manager_impl.h"

#include "common/message_catalogue.h"
#include "platform/impersonation.h"
#include "processor/variant.h"

namespace CommandLineManagement {

namespace {

enum : uint64_t {
    kSiteCommandFailed = 0x00A7000200000001ull,
    kSiteNoCaller = 0x00A7000200000002ull,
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
    Processor::AutoRef<CmdLineCallback> callback = Processor::Create<CmdLineCallback>();
    Processor::AutoRef<Processor::SpawnOperation> operation = Processor::SpawnOperation::Create(callback);
    operation->SetCommand(Processor::String(command));
    if (!arguments.empty())
        operation->SetArguments(Processor::String(arguments));
    if (!directory.empty())
        operation->SetWorkingDirectory(Processor::String(directory));
    Common::Error result = operation->Run();
    if (result.IsSuccess())
        return Common::Error::NoError();
    const std::u16string output = callback->StandardOutput() + callback->ErrorOutput();
    if (!output.empty())
        result.SetCause(CommandFailed(output));
    return result;
}

}  // namespace CommandLineManagement
