/*
 * Seals and opens byte buffers with AES-256-GCM under a key read from the machine key file for
 * each operation. Both directions check sizes first, then load the key, run the cipher into a
 * local buffer and swap that buffer into the caller's vector only once every step has succeeded.
 * Sealing may create the key file, unsealing may not. Key bytes are wiped on every return path by
 * MachineKey, and plaintext from a failed unsealing by WipeBytes.
 */
#include "common/protected_data.h"

#include "common/random.h"
#include "common/text.h"
#include "platform/secret_key_file.h"
#include "platform/state_dir.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace Common {

namespace {

// The site tells failures apart that share an error code; the cipher steps share one site and
// differ in their text.
const uint64_t kSiteNoKey = 0x0001001000000001ull;
const uint64_t kSiteUnsafeKey = 0x0001001000000002ull;
const uint64_t kSiteKeyFailed = 0x0001001000000003ull;
const uint64_t kSiteTooShort = 0x0001001000000004ull;
const uint64_t kSiteVersion = 0x0001001000000005ull;
const uint64_t kSiteAuthentication = 0x0001001000000006ull;
const uint64_t kSiteCipher = 0x0001001000000007ull;
const uint64_t kSiteNonce = 0x0001001000000008ull;
const uint64_t kSiteTooLong = 0x0001001000000009ull;

// Nonce and tag sizes plus the version byte must add up to kProtectedDataOverhead: 1 + 12 + 16 =
// 29.
const size_t kKeySize = 32;
const size_t kNonceSize = 12;
const size_t kTagSize = 16;
// EVP lengths are ints; larger buffers are refused, not cut.
const size_t kMaxPlainSize = 0x7FFFFFFFu - kProtectedDataOverhead;

// The machine key for the length of one operation, wiped when it goes.
struct MachineKey {
    uint8_t bytes[kKeySize];
    ~MachineKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Lets the many early returns below free the context without a cleanup path of their own.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
typedef std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> CipherContext;

// A status that is neither missing nor unsafe keeps the unsafe-key code but has its own site, so
// callers that look only at the code treat both as a key not to be used.
Error KeyError(const Platform::KeyFileResult& result, const std::string& path)
{
    uint64_t site = kSiteKeyFailed;
    uint32_t code = ErrorCode::kProtectedDataUnsafeKey;
    if (result.status == Platform::KeyFileStatus::kMissing) {
        site = kSiteNoKey;
        code = ErrorCode::kProtectedDataNoKey;
    } else if (result.status == Platform::KeyFileStatus::kUnsafe) {
        site = kSiteUnsafeKey;
    }
    Error e(site, code, result.detail.c_str());
    e.SetParameter("path", Utf8ToWide(path));
    if (result.err != 0)
        e.AttachErrno(result.err);
    return e;
}

Error LoadKey(bool create, MachineKey& key)
{
    const std::string path = MachineKeyPath();
    Platform::KeyFileResult result = create ? Platform::ReadOrCreateKeyFile(path, key.bytes, kKeySize)
                                            : Platform::ReadKeyFile(path, key.bytes, kKeySize);
    if (result.status != Platform::KeyFileStatus::kOk)
        return KeyError(result, path);
    return Error::NoError();
}

Error CipherFailure(const char* step) { return Error(kSiteCipher, ErrorCode::kProtectedDataCipher, step); }

// Callers compare the size with kMaxPlainSize first; beyond the range of int the cast would give a
// wrong length.
int Length(size_t size) { return static_cast<int>(size); }

}  // namespace

std::string MachineKeyPath() { return Platform::StatePath("keys/machine.key"); }

Error ProtectData(const uint8_t* plain, size_t size, const std::vector<uint8_t>& aad, std::vector<uint8_t>& blob)
{
    // Cleared first, so every early return leaves it empty. For that reason aad must not be the
    // same vector as blob.
    blob.clear();
    if (size > kMaxPlainSize || aad.size() > kMaxPlainSize)
        return Error(kSiteTooLong, ErrorCode::kProtectedDataCipher, "the data is too long to seal");
    MachineKey key;
    Error e = LoadKey(true, key);
    if (e.IsFailure())
        return e;
    // Sized once and never resized, as the three pointers below point into it. Three plaintext
    // bytes give 32: version at 0, nonce at 1 to 12, ciphertext at 13 to 15, tag from 16.
    std::vector<uint8_t> out(size + kProtectedDataOverhead);
    out[0] = kProtectedDataVersion;
    uint8_t* nonce = &out[1];
    uint8_t* sealed = nonce + kNonceSize;
    uint8_t* tag = sealed + size;
    if (!RandomBytes(nonce, kNonceSize))
        return Error(kSiteNonce, ErrorCode::kProtectedDataCipher, "the kernel gives no random bytes");
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce given,
    // because the length must be known when the nonce is taken.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, Length(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.bytes, nonce) != 1)
        return CipherFailure("the cipher cannot be set up");
    int taken = 0;
    // A null output marks the bytes as associated data: authenticated, not enciphered. GCM needs
    // them before the data itself.
    if (!aad.empty() && EVP_EncryptUpdate(context.get(), nullptr, &taken, aad.data(), Length(aad.size())) != 1)
        return CipherFailure("the associated data cannot be taken");
    if (size > 0 && EVP_EncryptUpdate(context.get(), sealed, &written, plain, Length(size)) != 1)
        return CipherFailure("the data cannot be enciphered");
    // The tag exists only after the final step, so it is fetched last.
    if (EVP_EncryptFinal_ex(context.get(), sealed + written, &last) != 1 ||
        static_cast<size_t>(written) + static_cast<size_t>(last) != size ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, Length(kTagSize), tag) != 1)
        return CipherFailure("the data cannot be sealed");
    blob.swap(out);
    return Error::NoError();
}

Error ProtectData(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& aad, std::vector<uint8_t>& blob)
{
    return ProtectData(plain.data(), plain.size(), aad, blob);
}

Error UnprotectData(const uint8_t* blob, size_t size, const std::vector<uint8_t>& aad, std::vector<uint8_t>& plain)
{
    // The caller's old content is wiped before any check can return. The blob must not lie in this
    // vector, or it would be wiped too.
    WipeBytes(plain);
    // Comes before blob[0] is read and before the subtraction below, which would wrap for a
    // smaller size. Exactly 29 bytes is valid and holds an empty plaintext.
    if (size < kProtectedDataOverhead)
        return Error(kSiteTooShort, ErrorCode::kProtectedDataInvalid, "the sealed data is too short");
    // The version byte is not fed to the cipher, so this comparison, not the tag, refuses a change
    // to it.
    if (blob[0] != kProtectedDataVersion)
        return Error(kSiteVersion, ErrorCode::kProtectedDataInvalid, "the sealed data is of another version")
            .SetParameter("version", static_cast<int64_t>(blob[0]));
    if (size - kProtectedDataOverhead > kMaxPlainSize || aad.size() > kMaxPlainSize)
        return Error(kSiteTooLong, ErrorCode::kProtectedDataInvalid, "the sealed data is too long");
    // Loaded only after the format checks: malformed data is reported as invalid even where no key
    // exists.
    MachineKey key;
    Error e = LoadKey(false, key);
    if (e.IsFailure())
        return e;
    const uint8_t* nonce = blob + 1;
    const uint8_t* sealed = nonce + kNonceSize;
    const size_t length = size - kProtectedDataOverhead;
    uint8_t tag[kTagSize];
    // A local copy, since the control call takes a pointer to writable memory and blob is const.
    std::memcpy(tag, sealed + length, kTagSize);
    std::vector<uint8_t> out(length);
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, Length(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.bytes, nonce) != 1)
        return CipherFailure("the cipher cannot be set up");
    int aadTaken = 0;
    bool taken = (aad.empty() || EVP_DecryptUpdate(context.get(), nullptr, &aadTaken, aad.data(),
                                                   Length(aad.size())) == 1) &&
                 (length == 0 || EVP_DecryptUpdate(context.get(), out.data(), &written, sealed, Length(length)) == 1) &&
                 EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, Length(kTagSize), tag) == 1;
    if (!taken) {
        // The buffer may already hold deciphered bytes that no tag has vouched for.
        WipeBytes(out);
        return CipherFailure("the data cannot be deciphered");
    }
    // The tag decides: nothing deciphered leaves here unless it authenticates. GCM writes
    // nothing at the end; the spare buffer stands in for an empty output.
    uint8_t spare[kTagSize];
    uint8_t* end = length == 0 ? spare : out.data() + written;
    if (EVP_DecryptFinal_ex(context.get(), end, &last) != 1) {
        WipeBytes(out);
        return Error(kSiteAuthentication, ErrorCode::kProtectedDataInvalid,
                     "the sealed data does not authenticate (changed, moved or sealed under another key)");
    }
    plain.swap(out);
    return Error::NoError();
}

Error UnprotectData(const std::vector<uint8_t>& blob, const std::vector<uint8_t>& aad, std::vector<uint8_t>& plain)
{
    return UnprotectData(blob.data(), blob.size(), aad, plain);
}

void WipeBytes(std::vector<uint8_t>& bytes) noexcept
{
    // Growing to the capacity allocates nothing and brings bytes beyond the current size within
    // reach. A vector shrunk from 64 bytes to 10 with its capacity kept has all 64 overwritten.
    bytes.resize(bytes.capacity());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeBytes(std::string& bytes) noexcept
{
    bytes.resize(bytes.capacity());
    OPENSSL_cleanse(&bytes[0], bytes.size());
    bytes.clear();
}

void WipeBytes(std::u16string& text) noexcept
{
    text.resize(text.capacity());
    // The size counts 16-bit units, so it is scaled to bytes.
    OPENSSL_cleanse(&text[0], text.size() * sizeof(char16_t));
    text.clear();
}

}  // namespace Common
