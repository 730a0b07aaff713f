#include "processor/spawn_operation.h"

#include "common/text.h"
#include "platform/child_process.h"
#include "platform/impersonation.h"
#include "platform/system_error.h"
#include "processor/child_command.h"
#include "processor/error.h"

#include <exception>

namespace Processor {

namespace Detail {

std::string ProgramOf(const String& command)
{
    std::u16string text = command.ToWide();
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        text = text.substr(1, text.size() - 2);
    return Common::WideToUtf8(text);
}

Common::Error SystemError(uint32_t win32, int err, const String& command)
{
    std::u16string text = Common::Utf8ToWide(err ? Platform::ErrnoText(err) : std::string("The program cannot run."));
    Common::Error e = Common::MakeTextError(0x0001000300000001ull, Common::ErrorCode::kSystem, text);
    e.SetParameter("code", static_cast<int64_t>(Common::HResultFromWin32(win32)));
    if (err)
        e.SetParameter("errno", static_cast<int64_t>(err));
    e.SetParameter("program", command.ToWide());
    return e;
}

}  // namespace Detail

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Where the text can be cut without splitting a UTF-8 sequence.
size_t CompleteLength(const std::string& bytes)
{
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        unsigned char b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back for its lead
        size_t needed = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return needed > back ? n - back : n;
    }
    return n;
}

}  // namespace

String Utf8Stream::Feed(const char* data, size_t size)
{
    m_pending.append(data, size);
    size_t complete = CompleteLength(m_pending);
    String out = String::FromUtf8(m_pending.substr(0, complete));
    m_pending.erase(0, complete);
    return out;
}

String Utf8Stream::Finish()
{
    String out = String::FromUtf8(m_pending);
    m_pending.clear();
    return out;
}

std::vector<String> SplitArguments(const String& arguments)
{
    const std::u16string text = arguments.ToWide();
    const size_t n = text.size();
    std::vector<String> words;
    size_t i = 0;
    for (;;) {
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i == n)
            break;
        std::u16string word;
        bool quoted = false;
        while (i < n) {
            char16_t c = text[i];
            if (IsBlank(c) && !quoted)
                break;
            if (c == u'\\') {
                size_t j = i;
                while (j < n && text[j] == u'\\')
                    ++j;
                size_t count = j - i;
                if (j < n && text[j] == u'"') {
                    word.append(count / 2, u'\\');
                    if (count % 2) {
                        word.push_back(u'"');
                        ++j;
                    }
                } else {
                    word.append(count, u'\\');
                }
                i = j;
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && text[i + 1] == u'"') {
                    word.push_back(u'"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word.push_back(c);
            ++i;
        }
        words.push_back(String(word));
    }
    return words;
}

AutoRef<SpawnOperation> SpawnOperation::Create(const AutoRef<SpawnOperationCallback>& callback)
{
    return AutoRef<SpawnOperation>(new SpawnOperation(callback), kAdopt);
}

SpawnOperation::~SpawnOperation() = default;

Common::Error SpawnOperation::Run()
{
    Platform::TokenRef token = Platform::ThreadToken();
    if (!token)
        token = Platform::ProcessToken();

    Platform::ChildStart start;
    start.program = Detail::ProgramOf(m_command);
    for (const String& word : SplitArguments(m_arguments))
        start.arguments.push_back(word.ToUtf8());
    start.workingDirectory = m_directory.ToUtf8();
    start.identity = token;
    start.inheritEnvironment = false;
    if (token)
        start.environment = Platform::UserEnvironment(*token);
    start.captureOutput = true;

    Platform::ChildProcess child;
    int err = 0;
    uint32_t rc = token ? child.Start(start, &err) : Platform::kErrorNoToken;
    if (rc != Platform::kErrorSuccess) {
        Common::Error e = Common::Error::FromCatalogue(0x0001007600000001ull, ErrorCode::kProcessStart,
                                                       CatalogueText::kProcessStart);
        e.SetCause(Detail::SystemError(rc, err, m_command));
        m_error = e;
        return m_error;
    }

    if (m_groupHandler)
        m_groupHandler(child.Pid());

    // Output goes on being read while the callback fails, so that the child is never left
    // blocked on a full pipe; the callback's error passes on at the end.
    std::exception_ptr failure;
    Utf8Stream streams[2];
    auto deliver = [&](uint32_t stream, const String& text) {
        if (failure || text.IsEmpty() || !m_callback)
            return;
        try {
            m_callback->Output(text, stream);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    child.ReadOutput([&](Platform::ChildProcess::Stream s, const char* data, size_t size) {
        uint32_t stream = s == Platform::ChildProcess::kOutput ? SpawnOperationCallback::kStandardOutput
                                                               : SpawnOperationCallback::kErrorOutput;
        deliver(stream, streams[stream].Feed(data, size));
    });
    deliver(SpawnOperationCallback::kStandardOutput, streams[0].Finish());
    deliver(SpawnOperationCallback::kErrorOutput, streams[1].Finish());

    uint32_t exitCode = 0;
    rc = child.Wait(exitCode);
    if (m_groupHandler)
        m_groupHandler(0);
    if (rc != Platform::kErrorSuccess) {
        Common::Error e(0x0001007700000002ull, ErrorCode::kProcessExitCode);
        e.AttachWin32Error(rc);
        m_error = e;
    } else if (exitCode != 0) {
        Common::Error e = Common::Error::FromCatalogue(0x0001007700000001ull, ErrorCode::kProcessExitCode,
                                                       CatalogueText::kProcessExitCode);
        e.SetParameter("ExitCode", static_cast<int64_t>(exitCode));
        m_error = e;
    } else {
        m_error = Common::Error::NoError();
    }
    if (failure)
        std::rethrow_exception(failure);
    return m_error;
}

}  // namespace Processor
