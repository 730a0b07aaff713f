#pragma once
// Processor::SpawnOperation: runs a program as a child process for the calling thread's
// identity and hands its output, piece by piece, to a callback.
//
// The child runs with the calling thread's token, or the process's when the thread acts
// for nobody: that user's ids and groups, and that user's environment (as a login gives
// it, nothing of the service's own). The program and its arguments go to the child as
// separate words, never through a shell. Run waits without a time limit for the child and
// for the end of its output.
#include "common/error.h"
#include "processor/interface.h"
#include "processor/string.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Processor {

class SpawnOperationCallback : public Interface {
    PROCESSOR_INTERFACE(SpawnOperationCallback, 0x1A8E53u)
public:
    enum : uint32_t { kStandardOutput = 0, kErrorOutput = 1 };
    // A piece of the child's output, decoded from UTF-8 (a character is never split
    // between pieces); `stream` 0 is standard output, any other value error output.
    virtual void Output(const String& text, uint32_t stream) = 0;
};

class SpawnOperation : public RefObject {
public:
    // The callback may be empty; the output is then dropped.
    static AutoRef<SpawnOperation> Create(const AutoRef<SpawnOperationCallback>& callback);

    // The program: a path, or a name looked up in the PATH of the child's environment;
    // enclosing double quotes are dropped.
    void SetCommand(const String& command) { m_command = command; }
    // The argument text, split into words as a command line is (SplitArguments).
    void SetArguments(const String& arguments) { m_arguments = arguments; }
    void SetWorkingDirectory(const String& directory) { m_directory = directory; }
    // Told, on the thread that runs the operation, of the child's process group once the
    // child has started (the child leads a group of its own, under its process id) and of 0
    // once it has ended and was reaped, so that another thread may end the whole group in
    // between (Platform::EndProcessGroup). It must not throw.
    void SetGroupHandler(const std::function<void(int group)>& handler) { m_groupHandler = handler; }

    // Runs the child. Success (exit code 0) is the shared no-error value. A child that
    // cannot be started gives ErrorCode::kProcessStart with catalogue text 865 and the
    // system error as its reason; one that ends with another exit code gives
    // ErrorCode::kProcessExitCode with catalogue text 1195 and the integer parameter
    // "ExitCode" (128 plus the signal number for a child ended by a signal). The result is
    // also kept for GetError. An error thrown by the callback passes on once the child has
    // ended.
    Common::Error Run();
    const Common::Error& GetError() const { return m_error; }

private:
    explicit SpawnOperation(const AutoRef<SpawnOperationCallback>& callback) : m_callback(callback) {}
    ~SpawnOperation() override;

    AutoRef<SpawnOperationCallback> m_callback;
    String m_command;
    String m_arguments;
    String m_directory;
    std::function<void(int)> m_groupHandler;
    Common::Error m_error;
};

// Splits an argument text into words by the rules of a command line: blanks and tabs
// separate words; double quotes group a text with blanks into a word (a quote may start
// or end anywhere in a word, and "" inside quotes is one quote); a backslash is itself
// unless backslashes precede a double quote, where each pair is one backslash and an odd
// one makes the quote a letter. Nothing else is special: ";", "$", "`", "|" and "&" are
// letters.
std::vector<String> SplitArguments(const String& text);

// Decodes a byte stream as UTF-8 in pieces, keeping a character that a piece cuts off for
// the next one.
class Utf8Stream {
public:
    String Feed(const char* data, size_t size);
    // What is left at the end (an incomplete character becomes U+FFFD).
    String Finish();

private:
    std::string m_pending;
};

}  // namespace Processor
