/*
 * Builds the errors of the file layer and the error handling that file classes inherit. FromSystem
 * turns a Win32 number into a file code and Make finds a text for it; SetError then keeps the
 * first failure in the file's single slot. The default operations and the checked writes report
 * through that same slot, so one failure stops later work until TakeError.
 */
#include "common/file_object.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/system_error.h"

namespace Common {
namespace FileError {

namespace {

// 0 means that the code has no catalogue text, as for kIoFailure and kAccessDenied; Make then uses
// the fallback.
uint32_t TextOf(uint32_t code)
{
    switch (code) {
    case kNoOutput: return kTextWriteFailed;
    case kShortWrite: return kTextNoSpace;
    case kOutOfMemory: return kTextOutOfMemory;
    case kCorrupt: return kTextCorrupt;
    case kCannotCreate: return kTextCannotCreate;
    case kNotSupported: return kTextNotSupported;
    case kNotFound: return kTextNotFound;
    case kExists: return kTextExists;
    default: return 0;
    }
}

// Several numbers share one code: both disk-full errors become kShortWrite, the code write_checked
// gives a short count. An unlisted number becomes kIoFailure, and FromSystem still attaches the
// number itself.
uint32_t CodeOfSystem(uint32_t win32)
{
    switch (win32) {
    case Platform::kErrorFileNotFound:
    case Platform::kErrorPathNotFound: return kNotFound;
    case Platform::kErrorAccessDenied: return kAccessDenied;
    case Platform::kErrorFileExists:
    case Platform::kErrorAlreadyExists: return kExists;
    case Platform::kErrorNotEnoughMemory: return kOutOfMemory;
    case Platform::kErrorInvalidParameter:
    case Platform::kErrorInvalidHandle: return kInvalidArgument;
    case Platform::kErrorDiskFull:
    case Platform::kErrorHandleDiskFull: return kShortWrite;
    case Platform::kErrorNotSupported: return kNotSupported;
    default: return kIoFailure;
    }
}

}  // namespace

Error Make(uint64_t site, uint32_t code, const char* fallbackText)
{
    uint32_t text = TextOf(code);
    // A catalogue text is held by reference only when the catalogue is loaded; before that
    // (tools, early start-up) the narrow text says what happened.
    if (text != 0 && MessageCatalogue::Text(text) && *MessageCatalogue::Text(text))
        return Error::FromCatalogue(site, code, text);
    if (fallbackText)
        return Error(site, code, fallbackText);
    return Error(site, code);
}

Error FromSystem(uint64_t site, const char* call, uint32_t win32Error, const std::u16string& path)
{
    Error e = Make(site, CodeOfSystem(win32Error), call);
    // Kept as a parameter as well, because a catalogue text would replace the call's name.
    e.SetParameter("call", WidenAscii(call));
    if (!path.empty())
        e.SetParameter("path", path);
    e.AttachWin32Error(win32Error);
    return e;
}

}  // namespace FileError
}  // namespace Common

file_object::~file_object() = default;

Common::Error file_object::Control(const void* /*request*/)
{
    if (HasError())
        return m_error.error;
    // The refusal is recorded, so an unsupported request also blocks later reads and writes.
    return SetError(Common::FileError::Make(0x0004000100000001ull, Common::FileError::kNotSupported,
                                            "operation not supported"));
}

std::u16string file_object::GetPath() const { return std::u16string(); }

Common::Error file_object::GetError() const
{
    if (HasError())
        return m_error.error;
    // Only returned and not recorded: asking for the error leaves the file usable.
    return Common::FileError::Make(0x0004000100000002ull, Common::FileError::kNotSupported,
                                   "the file is not open");
}

const Common::Error& file_object::SetError(const Common::Error& error)
{
    // A success passed in is ignored, so it cannot clear a held failure.
    if (!HasError() && error.IsFailure())
        m_error.error = error;
    return m_error.error;
}

Common::Error file_object::TakeError()
{
    Common::Error out;
    Common::ErrorHolder::Take(m_error, out);
    return out;
}

void o_file::write_checked(const void* data, size_t size)
{
    size_t written = write(data, size);
    // A failure that `write` recorded itself says more than a short count, so it stands.
    if (HasError() || written == size)
        return;
    SetError(Common::FileError::Make(0x0004000100000003ull, Common::FileError::kShortWrite, "short write"));
}

void o_file::write_checked_or_throw(const void* data, size_t size)
{
    write_checked(data, size);
    // The throw copies the error; the file goes on holding it.
    if (HasError())
        throw m_error.error;
}

bool rio_file::set_size(uint64_t /*size*/)
{
    SetError(Common::FileError::Make(0x0004000100000004ull, Common::FileError::kNotSupported,
                                     "the file cannot be resized"));
    return false;
}
