#include "jobs/command_line_manager.h"

namespace CommandLineManagement {

const char kCommandLineManagerName[] = "CommandLineManager";

namespace {

enum : uint64_t {
    kSiteUnknownMethod = 0x00A7000100000001ull,
};

const char* MethodName(uint32_t method)
{
    switch (method) {
    case kExecuteCmdLine:
        return "ExecuteCmdLine";
    case kExecute:
        return "Execute";
    default:
        return "";
    }
}

bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string Trimmed(const std::u16string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

}  // namespace

SplitCommand SplitCommandLine(const std::u16string& commandLine)
{
    SplitCommand split;
    const std::u16string text = Trimmed(commandLine);
    if (text.empty())
        return split;
    if (text[0] == u'"') {
        // The search starts at the opening quote itself: `" x` has an empty command.
        const size_t p = text.find(u"\" ");
        if (p != std::u16string::npos) {
            split.command = p == 0 ? std::u16string() : text.substr(1, p - 1);
            split.arguments = text.substr(p + 2);
        } else {
            split.command = text.size() < 2 ? std::u16string() : text.substr(1, text.size() - 2);
        }
        return split;
    }
    const size_t p = text.find(u' ');
    if (p == std::u16string::npos) {
        split.command = text;
    } else {
        split.command = text.substr(0, p);
        split.arguments = text.substr(p + 1);
    }
    return split;
}

Binding::Detail::MethodDescriptor CommandLineManagerMethod(uint32_t method)
{
    return Binding::Detail::MethodDescriptor(kCommandLineManagerId, method, kCommandLineManagerName,
                                             MethodName(method), kCommandLineManagerVersion,
                                             kCommandLineManagerVersion);
}

CommandLineManagerComponentStub::CommandLineManagerComponentStub(CommandLineManager* component)
    : m_component(component), m_componentName(kCommandLineManagerName)
{
}

const Core::ComponentInfo& CommandLineManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kCommandLineManagerId>::Instance();
}

void CommandLineManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                    const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                    const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    const Binding::Detail::RoutineDescriptor d{m_componentName, MethodName(methodId), interfaceVersion};
    switch (methodId) {
    case kExecuteCmdLine:
        return CreateRoutine(routine, m_component, &CommandLineManager::ExecuteCmdLine, d, body, length, handler,
                             {"commandLine", 0}, {"directory", 0});
    case kExecute:
        return CreateRoutine(routine, m_component, &CommandLineManager::Execute, d, body, length, handler,
                             {"command", 0}, {"arguments", 0}, {"directory", 0});
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace CommandLineManagement
