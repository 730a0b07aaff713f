#pragma once
// Common::Error: the result and exception type of the whole agent.
//
// An Error is a counted reference to an immutable-once-shared record: a 32-bit code
// (component number * 65536 + number, 0 is success), the raising site's 64-bit identifier,
// a text, named parameters and a reason (the inner error of a chain). Copying an Error
// shares the record; changing one (SetCause, SetParameter) copies a shared record first so
// that other holders keep what they saw. All successes share one record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

namespace Detail {
class ErrorRecord;
}

class Error {
public:
    // How the record holds its text.
    enum TextKind : uint8_t {
        TextNone = 0,
        TextNarrow = 1,     // bytes, copied
        TextWide = 2,       // UTF-16, copied
        TextCatalogue = 3,  // a text of the message catalogue, held by its number
    };

    // The shared no-error value.
    Error() noexcept;
    Error(uint64_t site, uint32_t code);
    Error(uint64_t site, uint32_t code, const char* text);
    // A pointer to the start of a loaded catalogue text is kept by reference; any other
    // text is copied.
    Error(uint64_t site, uint32_t code, const char16_t* text);
    Error(uint64_t site, uint32_t code, const std::u16string& text);

    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error();

    // An error whose text is catalogue text `number`.
    static Error FromCatalogue(uint64_t site, uint32_t code, uint32_t number);
    // A system error record (code 0xFFF0) carrying an HRESULT or NTSTATUS as "code".
    static Error System(uint64_t systemCode);
    // The shared no-error value, as a reference.
    static const Error& NoError() noexcept;
    // The process-wide record handed out when memory runs out.
    static const Error& OutOfMemory() noexcept;

    uint32_t Code() const noexcept;
    uint64_t Site() const noexcept;
    bool IsSuccess() const noexcept { return Code() == 0; }
    bool IsFailure() const noexcept { return Code() != 0; }

    // The inner error, or the no-error value at the end of the chain.
    Error Reason() const noexcept;
    bool HasReason() const noexcept;

    TextKind GetTextKind() const noexcept;
    // The record's own text: a narrow text widened byte by byte, a catalogue text as the
    // catalogue holds it (empty when the catalogue is not loaded).
    std::u16string Text() const;
    // The catalogue number of a catalogue text; false for other kinds.
    bool CatalogueNumber(uint32_t& number) const noexcept;
    // The bytes of a narrow text (empty for other kinds).
    const std::string& NarrowText() const noexcept;

    // Named parameters. Every record answers "$module"; a system record answers "code".
    bool GetIntParameter(const std::string& name, int64_t& value) const;
    bool GetStringParameter(const std::string& name, std::u16string& value) const;
    // All parameter names, comma-separated, "$module" first.
    std::string ParameterNames() const;
    Error& SetParameter(const std::string& name, int64_t value);
    Error& SetParameter(const std::string& name, const std::u16string& value);

    // Makes `cause` the reason of this error (replacing any previous one) and returns it.
    Error& SetCause(const Error& cause);
    // Attaches a system record of a Win32 error number as the reason; numbers below 1
    // leave the error unchanged.
    Error& AttachWin32Error(int64_t win32Code);
    // Attaches a system record of an errno value: its Win32 counterpart in HRESULT form as
    // "code", the errno itself as "errno" and the system's text.
    Error& AttachErrno(int err);

    // The first record of the chain (this one first) with the code, or the no-error value.
    Error FindCause(uint32_t code) const;

    // Appends the whole chain's byte form (version 1) to `out`.
    void Serialize(std::vector<uint8_t>& out) const;
    // Reads an error chain from bytes. Fewer than 13 bytes or a first byte other than 1
    // read as no error (true). Malformed bytes give the malformed-error record (false).
    static bool Deserialize(Error& out, const uint8_t* data, size_t size);

    friend bool operator==(const Error& a, const Error& b) noexcept { return a.m_rec == b.m_rec; }
    friend bool operator!=(const Error& a, const Error& b) noexcept { return a.m_rec != b.m_rec; }

private:
    explicit Error(Detail::ErrorRecord* adopted) noexcept : m_rec(adopted) {}
    void MakeUnique();
    friend class Detail::ErrorRecord;

    Detail::ErrorRecord* m_rec;
};

// The HRESULT form of a Win32 error number (facility 7, the low 16 bits).
inline uint32_t HResultFromWin32(uint32_t code)
{
    return code == 0 ? 0u : ((code & 0xFFFFu) | 0x80070000u);
}

namespace ErrorCode {
inline uint32_t Component(uint32_t code) { return code >> 16; }
inline uint32_t Number(uint32_t code) { return code & 0xFFFFu; }
inline uint32_t Make(uint32_t component, uint32_t number) { return (component << 16) | (number & 0xFFFFu); }

// Codes of the foundation itself (component 0).
enum : uint32_t {
    kLibraryLoad = 1,
    // A shared registry section whose key cannot be made; it shares the number of
    // kLibraryLoad, as the section's callers expect.
    kRegistrySectionCreate = 1,
    // Memory ran out (reported with catalogue text 273).
    kOutOfMemory = 2,
    kThreadCreate = 7,
    kEventCreate = 13,
    kEventSet = 14,
    kEventReset = 15,
    kEventWait = 17,
    kSemaphoreCreate = 20,
    kSemaphoreRelease = 21,
    kSemaphoreWait = 22,
    // Bytes that claim to be a serialized error but do not parse.
    kMalformedError = 24,
    // A message catalogue image that cannot be used.
    kCatalogueInvalid = 25,
    // The calling thread could not take on (or give back) a token.
    kImpersonationFailed = 48,
    // The computer's name cannot be read.
    kComputerName = 49,
    // The system log cannot be reached.
    kEventSourceRegistration = 50,
    // A text that is not a GUID, given to the throwing parse.
    kGuidInvalidText = 0x100,
    // An MD5 digest cannot be computed (the crypto library refuses MD5, for instance under
    // a FIPS-only configuration).
    kDigestUnavailable = 0x101,
    // A system error record; its "code" parameter holds the HRESULT or NTSTATUS.
    kSystem = 0xFFF0,
};
}  // namespace ErrorCode

// An error with a copied text; code 0 gives the no-error value.
Error MakeTextError(uint64_t site, uint32_t code, const std::u16string& text);
Error MakeTextError(uint32_t code, const std::u16string& text);

// Writes the error chain's byte form into a fresh buffer.
std::vector<uint8_t> SerializeErrorToBuffer(const Error& error);

// A long, human-readable text of an error and its reasons, one record per line.
std::u16string ErrorLongText(const Error& error);

// The part of an object that keeps its last error: a word that is not touched here and the
// held error.
struct ErrorHolder {
    uint32_t reserved = 0;
    Error error;

    // Moves the held error into `out` and leaves success behind.
    static Error& Take(ErrorHolder& holder, Error& out) noexcept;
};

}  // namespace Common
