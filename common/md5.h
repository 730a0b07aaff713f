#pragma once
// MD5 (RFC 1321), for the checksums that the system's formats carry. Not for security.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {
namespace Md5 {

constexpr size_t kDigestSize = 16;
typedef std::array<uint8_t, kDigestSize> Digest;

// The running state of one digest. Movable, not copyable.
class Context {
public:
    Context();
    ~Context();
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

private:
    friend void Init(Context&);
    friend void Update(Context&, const void*, size_t);
    friend void Final(Context&, uint8_t*);
    void* m_ctx;  // the crypto library's digest context
};

// Starts (or restarts) a digest. Throws Common::Error (code ErrorCode::kDigestUnavailable,
// common/error.h) on failure, like Update and Final.
void Init(Context& context);
void Update(Context& context, const void* data, size_t count);
// Writes the 16-byte digest; the context must be initialised again before reuse.
void Final(Context& context, uint8_t* digest);

// One-shot forms.
Digest Compute(const void* data, size_t count);
Digest Compute(const std::string& data);
// The digest as 32 lower-case hexadecimal digits.
std::string ToHex(const Digest& digest);

}  // namespace Md5
}  // namespace Common
