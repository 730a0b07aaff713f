#pragma once
// The command-line manager as clients see it (component 167, "CommandLineManager"): its
// interface and the server stub that turns a method number into the routine of that method.
//
// Methods (interface version 1), every argument passed in, each returning a Common::Error:
//   1 "ExecuteCmdLine"  "commandLine", "directory"
//   2 "Execute"         "command", "arguments", "directory"
// A method number outside 1 to 2 throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD". An
// argument missing from a request keeps its empty value. The stub does not own the
// component, which outlives it.
//
// SplitCommandLine is the rule by which ExecuteCmdLine turns one command line into the
// command and the argument text of Execute: the text is trimmed of white space; a text that
// starts with a double quote ends its command at the first double quote directly followed by
// a blank (U+0020), the arguments starting after that blank; without such a quote the command
// is the text without its first and last character and there are no arguments. An unquoted
// text ends its command at the first blank, the arguments (their blanks kept) after it. Only
// U+0020 separates: a tab inside the text is a letter.
#include "binding/component_info.h"
#include "binding/method_descriptor.h"
#include "binding/routine.h"
#include "common/error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CommandLineManagement {

class CommandLineManager {
public:
    virtual Common::Error ExecuteCmdLine(const std::u16string& commandLine, const std::u16string& directory) = 0;
    virtual Common::Error Execute(const std::u16string& command, const std::u16string& arguments,
                                  const std::u16string& directory) = 0;
    virtual ~CommandLineManager() = default;
};

enum CommandLineManagerMethod : uint32_t {
    kExecuteCmdLine = 1,
    kExecute = 2,
};

constexpr uint32_t kCommandLineManagerId = 167;
extern const char kCommandLineManagerName[];  // "CommandLineManager"
constexpr uint64_t kCommandLineManagerVersion = 1;

namespace ErrorCode {
enum : uint32_t {
    // A failed run that had output: the output as {0} of catalogue text 498.
    kCommandFailed = 0xA70003,
    // A run asked for by a thread that acts for nobody: it would run as the service.
    kNoCaller = 0xA70004,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kCommandFailed = 498,
};
}  // namespace CatalogueText

struct SplitCommand {
    std::u16string command;
    std::u16string arguments;
};
SplitCommand SplitCommandLine(const std::u16string& commandLine);

// The descriptor of a method's calls (no version selected).
Binding::Detail::MethodDescriptor CommandLineManagerMethod(uint32_t method);

class CommandLineManagerComponentStub : public Core::ComponentStub {
public:
    explicit CommandLineManagerComponentStub(CommandLineManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;
    // Both methods wait for the command they run.
    bool MayBlock(uint32_t) override { return true; }

private:
    CommandLineManager* m_component;
    std::string m_componentName;
};

}  // namespace CommandLineManagement
