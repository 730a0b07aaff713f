#include "common/error.h"

#include "common/bytes.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "platform/shared_library.h"
#include "platform/system_error.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace Common {
namespace Detail {

struct ErrorParameter {
    std::string name;
    bool isInt = true;
    int64_t intValue = 0;
    std::u16string stringValue;
};

class ErrorRecord {
public:
    std::atomic<uint32_t> refs{1};
    bool permanent = false;  // the shared static records are never freed
    uint32_t code = 0;
    uint64_t site = 0;
    Error::TextKind kind = Error::TextNone;
    std::string narrow;
    std::u16string wide;
    uint32_t catalogueNumber = 0;
    std::vector<ErrorParameter> params;
    ErrorRecord* reason = nullptr;  // one counted reference

    void AddRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }

    // Drops one reference; a record that goes releases its reason in turn. Iterative, so a
    // long chain never deepens the stack.
    static void Release(ErrorRecord* rec) noexcept
    {
        while (rec) {
            if (rec->refs.fetch_sub(1, std::memory_order_acq_rel) != 1 || rec->permanent)
                return;
            ErrorRecord* next = rec->reason;
            rec->reason = nullptr;
            delete rec;
            rec = next;
        }
    }

    ErrorRecord* Clone() const
    {
        auto* copy = new ErrorRecord;
        copy->code = code;
        copy->site = site;
        copy->kind = kind;
        copy->narrow = narrow;
        copy->wide = wide;
        copy->catalogueNumber = catalogueNumber;
        copy->params = params;
        copy->reason = reason;
        if (reason)
            reason->AddRef();
        return copy;
    }

    static Error Wrap(ErrorRecord* rec) noexcept { return Error(rec); }
};

namespace {

ErrorRecord* MakePermanent(void* storage, uint32_t code)
{
    auto* rec = new (storage) ErrorRecord;
    rec->permanent = true;
    rec->code = code;
    return rec;
}

// Placement storage without destructors: errors may still be released while the process
// runs its exit-time destructors.
ErrorRecord* NoErrorRecord() noexcept
{
    alignas(ErrorRecord) static unsigned char storage[sizeof(ErrorRecord)];
    static ErrorRecord* rec = MakePermanent(storage, 0);
    return rec;
}

constexpr uint32_t kOutOfMemoryText = 273;

ErrorRecord* OutOfMemoryRecord() noexcept
{
    alignas(ErrorRecord) static unsigned char storage[sizeof(ErrorRecord)];
    static ErrorRecord* rec = [] {
        ErrorRecord* r = MakePermanent(storage, ErrorCode::kSystem);
        r->kind = Error::TextCatalogue;
        r->catalogueNumber = kOutOfMemoryText;
        r->params.reserve(1);
        ErrorParameter p;
        p.name = "code";
        p.intValue = static_cast<int64_t>(HResultFromWin32(Platform::kErrorNotEnoughMemory));
        r->params.push_back(p);
        return r;
    }();
    return rec;
}

const std::u16string& ModuleName()
{
    static const std::u16string name = [] {
        std::string path = Platform::ModulePathOf(reinterpret_cast<const void*>(&ModuleName));
        size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            path.erase(0, slash + 1);
        return Utf8ToWide(path);
    }();
    return name;
}

template <class Fill>
ErrorRecord* NewRecord(uint64_t site, uint32_t code, Fill fill) noexcept
{
    try {
        auto* rec = new ErrorRecord;
        rec->site = site;
        rec->code = code;
        try {
            fill(*rec);
        } catch (...) {
            delete rec;
            throw;
        }
        return rec;
    } catch (const std::bad_alloc&) {
        ErrorRecord* oom = OutOfMemoryRecord();
        oom->AddRef();
        return oom;
    }
}

ErrorRecord* Shared(ErrorRecord* rec) noexcept
{
    rec->AddRef();
    return rec;
}

}  // namespace
}  // namespace Detail

using Detail::ErrorRecord;

Error::Error() noexcept : m_rec(Detail::Shared(Detail::NoErrorRecord())) {}

Error::Error(uint64_t site, uint32_t code)
    : m_rec(code == 0 ? Detail::Shared(Detail::NoErrorRecord())
                      : Detail::NewRecord(site, code, [](ErrorRecord&) {}))
{
}

Error::Error(uint64_t site, uint32_t code, const char* text)
    : m_rec(Detail::NewRecord(site, code, [text](ErrorRecord& r) {
          if (text) {
              r.kind = TextNarrow;
              r.narrow = text;
          }
      }))
{
}

Error::Error(uint64_t site, uint32_t code, const char16_t* text)
    : m_rec(Detail::NewRecord(site, code, [text](ErrorRecord& r) {
          if (!text)
              return;
          uint32_t number = 0;
          if (MessageCatalogue::NumberOf(text, number)) {
              r.kind = TextCatalogue;
              r.catalogueNumber = number;
          } else {
              r.kind = TextWide;
              r.wide = text;
          }
      }))
{
}

Error::Error(uint64_t site, uint32_t code, const std::u16string& text)
    : m_rec(Detail::NewRecord(site, code, [&text](ErrorRecord& r) {
          r.kind = TextWide;
          r.wide = text;
      }))
{
}

Error::Error(const Error& other) noexcept : m_rec(Detail::Shared(other.m_rec)) {}

Error::Error(Error&& other) noexcept : m_rec(other.m_rec)
{
    other.m_rec = Detail::Shared(Detail::NoErrorRecord());
}

Error& Error::operator=(const Error& other) noexcept
{
    if (m_rec != other.m_rec) {
        other.m_rec->AddRef();
        ErrorRecord::Release(m_rec);
        m_rec = other.m_rec;
    }
    return *this;
}

Error& Error::operator=(Error&& other) noexcept
{
    if (this != &other)
        std::swap(m_rec, other.m_rec);
    return *this;
}

Error::~Error() { ErrorRecord::Release(m_rec); }

Error Error::FromCatalogue(uint64_t site, uint32_t code, uint32_t number)
{
    return Error(Detail::NewRecord(site, code, [number](ErrorRecord& r) {
        r.kind = TextCatalogue;
        r.catalogueNumber = number;
    }));
}

Error Error::System(uint64_t systemCode)
{
    Error e(0, ErrorCode::kSystem);
    e.SetParameter("code", static_cast<int64_t>(systemCode));
    return e;
}

const Error& Error::NoError() noexcept
{
    static const Error* value = new (std::nothrow) Error();
    return *value;
}

const Error& Error::OutOfMemory() noexcept
{
    static const Error* value = [] {
        ErrorRecord* r = Detail::OutOfMemoryRecord();
        r->AddRef();
        return new Error(ErrorRecord::Wrap(r));
    }();
    return *value;
}

uint32_t Error::Code() const noexcept { return m_rec->code; }
uint64_t Error::Site() const noexcept { return m_rec->site; }

Error Error::Reason() const noexcept
{
    if (!m_rec->reason)
        return Error();
    return Error(Detail::Shared(m_rec->reason));
}

bool Error::HasReason() const noexcept { return m_rec->reason != nullptr; }

Error::TextKind Error::GetTextKind() const noexcept { return m_rec->kind; }

std::u16string Error::Text() const
{
    switch (m_rec->kind) {
    case TextNarrow: {
        std::u16string out;
        out.reserve(m_rec->narrow.size());
        for (unsigned char c : m_rec->narrow)
            out.push_back(static_cast<char16_t>(c));
        return out;
    }
    case TextWide:
        return m_rec->wide;
    case TextCatalogue:
        return MessageCatalogue::String(m_rec->catalogueNumber);
    default:
        return std::u16string();
    }
}

bool Error::CatalogueNumber(uint32_t& number) const noexcept
{
    if (m_rec->kind != TextCatalogue)
        return false;
    number = m_rec->catalogueNumber;
    return true;
}

const std::string& Error::NarrowText() const noexcept
{
    static const std::string* empty = new std::string;
    return m_rec->kind == TextNarrow ? m_rec->narrow : *empty;
}

bool Error::GetIntParameter(const std::string& name, int64_t& value) const
{
    for (const auto& p : m_rec->params) {
        if (p.name == name) {
            if (!p.isInt)
                return false;
            value = p.intValue;
            return true;
        }
    }
    return false;
}

bool Error::GetStringParameter(const std::string& name, std::u16string& value) const
{
    for (const auto& p : m_rec->params) {
        if (p.name == name) {
            if (p.isInt)
                return false;
            value = p.stringValue;
            return true;
        }
    }
    if (name == "$module") {
        value = Detail::ModuleName();
        return true;
    }
    return false;
}

std::string Error::ParameterNames() const
{
    std::string names = "$module";
    for (const auto& p : m_rec->params) {
        if (p.name != "$module")
            names += "," + p.name;
    }
    return names;
}

void Error::MakeUnique()
{
    if (m_rec->permanent || m_rec->refs.load(std::memory_order_acquire) != 1) {
        ErrorRecord* copy = m_rec->Clone();
        ErrorRecord::Release(m_rec);
        m_rec = copy;
    }
}

namespace {
Detail::ErrorParameter& FindOrAdd(std::vector<Detail::ErrorParameter>& params, const std::string& name)
{
    for (auto& p : params)
        if (p.name == name)
            return p;
    params.emplace_back();
    params.back().name = name;
    return params.back();
}
}  // namespace

Error& Error::SetParameter(const std::string& name, int64_t value)
{
    MakeUnique();
    auto& p = FindOrAdd(m_rec->params, name);
    p.isInt = true;
    p.intValue = value;
    p.stringValue.clear();
    return *this;
}

Error& Error::SetParameter(const std::string& name, const std::u16string& value)
{
    MakeUnique();
    auto& p = FindOrAdd(m_rec->params, name);
    p.isInt = false;
    p.intValue = 0;
    p.stringValue = value;
    return *this;
}

Error& Error::SetCause(const Error& cause)
{
    // Keep the cause alive across MakeUnique in case it is part of this very chain.
    Error keep(cause);
    MakeUnique();
    ErrorRecord* old = m_rec->reason;
    if (keep.m_rec == Detail::NoErrorRecord()) {
        m_rec->reason = nullptr;
    } else {
        keep.m_rec->AddRef();
        m_rec->reason = keep.m_rec;
    }
    ErrorRecord::Release(old);
    return *this;
}

Error& Error::AttachWin32Error(int64_t win32Code)
{
    if (win32Code < 1)
        return *this;
    return SetCause(System(HResultFromWin32(static_cast<uint32_t>(win32Code))));
}

Error& Error::AttachErrno(int err)
{
    if (err == 0)
        return *this;
    Error sys = MakeTextError(0, ErrorCode::kSystem, Utf8ToWide(Platform::ErrnoText(err)));
    sys.SetParameter("code", static_cast<int64_t>(HResultFromWin32(Platform::Win32FromErrno(err))));
    sys.SetParameter("errno", static_cast<int64_t>(err));
    return SetCause(sys);
}

Error Error::FindCause(uint32_t code) const
{
    for (const ErrorRecord* r = m_rec; r; r = r->reason) {
        if (r->code == code) {
            const_cast<ErrorRecord*>(r)->AddRef();
            return Error(const_cast<ErrorRecord*>(r));
        }
    }
    return Error();
}

// Byte form, version 1 (docs/formats.md):
//   u8 version = 1, then per record, outer first:
//   u32 code, u64 site, u8 flags (bit 0: another record follows), u8 text kind,
//   text (narrow: u32 length + bytes; wide: u32 units + UTF-16LE; catalogue: u32 number),
//   u16 parameter count, per parameter: u8 type (1 integer, 2 text), u8 name length,
//   name, then u64 value or u32 units + UTF-16LE.
namespace {
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kMinimumSize = 13;
constexpr size_t kMaxChain = 256;
constexpr uint8_t kMoreFollows = 1;
}  // namespace

void Error::Serialize(std::vector<uint8_t>& out) const
{
    PutU8(out, kFormatVersion);
    for (const ErrorRecord* r = m_rec; r; r = r->reason) {
        PutU32(out, r->code);
        PutU64(out, r->site);
        PutU8(out, r->reason ? kMoreFollows : 0);
        PutU8(out, static_cast<uint8_t>(r->kind));
        switch (r->kind) {
        case TextNarrow:
            PutU32(out, static_cast<uint32_t>(r->narrow.size()));
            PutBytes(out, r->narrow.data(), r->narrow.size());
            break;
        case TextWide:
            PutU32(out, static_cast<uint32_t>(r->wide.size()));
            PutUtf16(out, r->wide);
            break;
        case TextCatalogue:
            PutU32(out, r->catalogueNumber);
            break;
        default:
            break;
        }
        size_t count = std::min<size_t>(r->params.size(), 0xFFFF);
        PutU16(out, static_cast<uint16_t>(count));
        for (size_t i = 0; i < count; ++i) {
            const auto& p = r->params[i];
            std::string name = p.name.substr(0, 0xFF);
            PutU8(out, p.isInt ? 1 : 2);
            PutU8(out, static_cast<uint8_t>(name.size()));
            PutBytes(out, name.data(), name.size());
            if (p.isInt) {
                PutU64(out, static_cast<uint64_t>(p.intValue));
            } else {
                PutU32(out, static_cast<uint32_t>(p.stringValue.size()));
                PutUtf16(out, p.stringValue);
            }
        }
    }
}

namespace {

bool ReadRecord(ByteReader& in, ErrorRecord& r, bool& more)
{
    uint8_t flags = 0, kind = 0;
    if (!in.U32(r.code) || !in.U64(r.site) || !in.U8(flags) || !in.U8(kind))
        return false;
    if (flags & ~kMoreFollows)
        return false;
    more = (flags & kMoreFollows) != 0;
    uint32_t n = 0;
    switch (kind) {
    case Error::TextNone:
        break;
    case Error::TextNarrow:
        if (!in.U32(n) || !in.Bytes(n, r.narrow))
            return false;
        break;
    case Error::TextWide:
        if (!in.U32(n) || !in.Utf16(n, r.wide))
            return false;
        break;
    case Error::TextCatalogue:
        if (!in.U32(r.catalogueNumber))
            return false;
        break;
    default:
        return false;
    }
    r.kind = static_cast<Error::TextKind>(kind);
    uint16_t count = 0;
    if (!in.U16(count))
        return false;
    // Each parameter takes at least 10 bytes; refuse counts the bytes cannot hold before
    // reserving anything.
    if (count > in.Remaining() / 10)
        return false;
    r.params.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        Detail::ErrorParameter p;
        uint8_t type = 0, nameLength = 0;
        if (!in.U8(type) || !in.U8(nameLength) || !in.Bytes(nameLength, p.name))
            return false;
        if (type == 1) {
            uint64_t v = 0;
            if (!in.U64(v))
                return false;
            p.isInt = true;
            p.intValue = static_cast<int64_t>(v);
        } else if (type == 2) {
            if (!in.U32(n) || !in.Utf16(n, p.stringValue))
                return false;
            p.isInt = false;
        } else {
            return false;
        }
        r.params.push_back(std::move(p));
    }
    return true;
}

}  // namespace

bool Error::Deserialize(Error& out, const uint8_t* data, size_t size)
{
    if (!data || size < kMinimumSize || data[0] != kFormatVersion) {
        out = Error();
        return true;
    }
    ByteReader in(data + 1, size - 1);
    std::vector<ErrorRecord*> chain;
    auto discard = [&chain] {
        for (ErrorRecord* r : chain)
            delete r;
    };
    bool ok = true;
    try {
        bool more = true;
        while (more) {
            if (chain.size() == kMaxChain) {
                ok = false;
                break;
            }
            chain.push_back(new ErrorRecord);
            if (!ReadRecord(in, *chain.back(), more)) {
                ok = false;
                break;
            }
        }
        if (ok && !in.AtEnd())
            ok = false;
    } catch (const std::bad_alloc&) {
        discard();
        out = OutOfMemory();
        return false;
    }
    if (!ok) {
        discard();
        out = Error(0, ErrorCode::kMalformedError, "malformed error record");
        return false;
    }
    for (size_t i = chain.size() - 1; i > 0; --i)
        chain[i - 1]->reason = chain[i];
    if (chain.front()->code == 0) {
        ErrorRecord::Release(chain.front());
        out = Error();
        return true;
    }
    out = Error(chain.front());
    return true;
}

Error MakeTextError(uint64_t site, uint32_t code, const std::u16string& text)
{
    if (code == 0)
        return Error();
    return Error(site, code, text);
}

Error MakeTextError(uint32_t code, const std::u16string& text) { return MakeTextError(0, code, text); }

std::vector<uint8_t> SerializeErrorToBuffer(const Error& error)
{
    std::vector<uint8_t> out;
    error.Serialize(out);
    return out;
}

std::u16string ErrorLongText(const Error& error)
{
    std::u16string out;
    for (Error e = error; e.IsFailure() || e.HasReason(); e = e.Reason()) {
        if (!out.empty())
            out += u"\n";
        std::u16string text = e.Text();
        char code[32];
        std::snprintf(code, sizeof code, "0x%08X", e.Code());
        int64_t sys = 0;
        if (e.Code() == ErrorCode::kSystem && e.GetIntParameter("code", sys)) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "0x%08X (0x%08llX)", e.Code(),
                          static_cast<unsigned long long>(static_cast<uint64_t>(sys) & 0xFFFFFFFFull));
            out += WidenAscii(buf);
        } else {
            out += WidenAscii(code);
        }
        if (!text.empty())
            out += u": " + text;
        if (!e.HasReason())
            break;
    }
    return out;
}

Error& ErrorHolder::Take(ErrorHolder& holder, Error& out) noexcept
{
    // The out-value takes its reference before the holder lets go, so nothing of the chain
    // is destroyed here.
    out = holder.error;
    holder.error = Error();
    return out;
}

}  // namespace Common
