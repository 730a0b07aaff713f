#include "serialization/credential_pair.h"

#include "common/base64.h"
#include "common/bytes.h"
#include "common/registry_section.h"
#include "common/text.h"
#include "common/trace.h"
#include "serialization/field_scope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace Serialization {

const char16_t kPasswordFieldKeyPath[] = u"SOFTWARE\\Vornite\\Serialization";
const char16_t kPasswordFieldKeyValue[] = u"PasswordFieldKey";

namespace {

// The key material that applies while the setting is absent; the peers of the agent
// encode their password fields with it too.
const char16_t kDefaultKeyMaterial[] = u"Vornite password field";
// Put in front of every password before it is enciphered, and checked when reading: a
// field enciphered under other key material does not pass.
const char16_t kCheckPrefix[] = u"{pwd-field}";
const size_t kCheckPrefixLength = 11;

enum : uint64_t {
    kSiteNotBase64 = 0x009C030000000001ull,
    kSiteNoDecipher = 0x009C030000000002ull,
    kSiteOddLength = 0x009C030000000003ull,
    kSiteNoPrefix = 0x009C030000000004ull,
    kSiteNoEncipher = 0x009C030000000005ull,
    kSiteBytesNoDecipher = 0x009C030000000006ull,
};

struct CipherKey {
    uint8_t key[32];
    uint8_t iv[16];
};

struct KeyCache {
    std::mutex lock;
    bool loaded = false;
    CipherKey key;
};

KeyCache& Cache()
{
    static KeyCache cache;
    return cache;
}

void Sha256(const void* data, size_t size, uint8_t out[32])
{
    unsigned int n = 0;
    EVP_Digest(data, size, out, &n, EVP_sha256(), nullptr);
}

// Key: SHA-256 of the material's UTF-8 bytes; IV: the first 16 bytes of SHA-256 of the key.
CipherKey DeriveKey(const std::u16string& material)
{
    CipherKey k;
    std::string bytes = Common::WideToUtf8(material);
    Sha256(bytes.data(), bytes.size(), k.key);
    uint8_t h[32];
    Sha256(k.key, sizeof k.key, h);
    std::memcpy(k.iv, h, sizeof k.iv);
    return k;
}

CipherKey CurrentKey()
{
    KeyCache& c = Cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.loaded) {
        std::u16string material =
            Utils::RegistrySectionWin::Open(kPasswordFieldKeyPath, 0)->ReadString(kPasswordFieldKeyValue);
        c.key = DeriveKey(material.empty() ? std::u16string(kDefaultKeyMaterial) : material);
        c.loaded = true;
    }
    return c.key;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool RunCipher(bool encrypt, const uint8_t* in, size_t size, std::vector<uint8_t>& out)
{
    if (size > static_cast<size_t>(INT_MAX) - 64)
        return false;
    CipherKey k = CurrentKey();
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.key, k.iv, encrypt ? 1 : 0) != 1)
        return false;
    std::vector<uint8_t> buf(size + 32);
    int n1 = 0, n2 = 0;
    static const uint8_t kNothing = 0;
    if (EVP_CipherUpdate(ctx.get(), buf.data(), &n1, size ? in : &kNothing, static_cast<int>(size)) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), buf.data() + n1, &n2) != 1)
        return false;
    buf.resize(static_cast<size_t>(n1) + static_cast<size_t>(n2));
    out.swap(buf);
    return true;
}

// Logged without the field's content, which may hold a secret.
[[noreturn]] void Fail(uint64_t site, const char* why)
{
    Common::Error e(site, ErrorCode::kPasswordField, why);
    Common::Trace::LogError(Common::Trace::kWarning, e);
    throw e;
}

void HandOver(Common::Credentials& pair)
{
    if (CustomSerialization::CredentialsHandler* h = CustomSerialization::GetCredentialsHandler())
        h->Handle(pair);
}

void WritePair(Serializer& s, const Common::Credentials& credentials, bool encodeUserName)
{
    Common::Credentials copy = credentials;
    HandOver(copy);
    s.Write("UserName", encodeUserName ? EncodePassword(copy.UserName) : copy.UserName);
    s.Write("Password", EncodePassword(copy.Password));
}

void ReadPair(Deserializer& d, Common::Credentials& credentials, bool encodedUserName)
{
    Common::Credentials pair;
    d.Read("UserName", pair.UserName);
    d.Read("Password", pair.Password);
    if (encodedUserName)
        pair.UserName = DecodePassword(pair.UserName);
    pair.Password = DecodePassword(pair.Password);
    HandOver(pair);
    credentials = pair;
}

}  // namespace

void ReloadPasswordFieldKey()
{
    KeyCache& c = Cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.loaded = false;
}

std::u16string EncodePassword(const std::u16string& password)
{
    std::vector<uint8_t> plain;
    plain.reserve(2 * (kCheckPrefixLength + password.size()));
    Common::PutUtf16(plain, kCheckPrefix);
    Common::PutUtf16(plain, password);
    std::vector<uint8_t> cipher;
    bool ok = RunCipher(true, plain.data(), plain.size(), cipher);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok)
        Fail(kSiteNoEncipher, "The password field cannot be enciphered.");
    return Common::WidenAscii(Common::Base64Encode(cipher));
}

std::u16string DecodePassword(const std::u16string& field)
{
    if (field.empty())
        return std::u16string();
    std::vector<uint8_t> cipher;
    bool ascii = true;
    for (char16_t c : field)
        ascii = ascii && c < 0x80;
    if (!ascii || !Common::Base64Decode(Common::NarrowAscii(field), cipher) || cipher.empty())
        Fail(kSiteNotBase64, "The password field is not Base64.");
    std::vector<uint8_t> plain;
    if (!RunCipher(false, cipher.data(), cipher.size(), plain))
        Fail(kSiteNoDecipher, "The password field does not decipher.");
    if (plain.size() % 2 != 0)
        Fail(kSiteOddLength, "The password field deciphers to an odd number of bytes.");
    std::u16string text;
    Common::ByteReader r(plain.data(), plain.size());
    r.Utf16(plain.size() / 2, text);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (text.compare(0, kCheckPrefixLength, kCheckPrefix) != 0)
        Fail(kSiteNoPrefix, "The password field was not enciphered with this key material.");
    return text.substr(kCheckPrefixLength);
}

std::vector<uint8_t> EncodePassword(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out;
    if (bytes.empty())
        return out;
    if (!RunCipher(true, bytes.data(), bytes.size(), out))
        Fail(kSiteNoEncipher, "The password field cannot be enciphered.");
    return out;
}

std::vector<uint8_t> DecodePassword(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out;
    if (bytes.empty())
        return out;
    if (!RunCipher(false, bytes.data(), bytes.size(), out))
        Fail(kSiteBytesNoDecipher, "The enciphered bytes do not decipher.");
    return out;
}

void SerializeCredentialPair(Serializer& s, const Common::Credentials& c) { WritePair(s, c, false); }
void DeserializeCredentialPair(Deserializer& d, Common::Credentials& c) { ReadPair(d, c, false); }
void SerializeEncodedCredentialPair(Serializer& s, const Common::Credentials& c) { WritePair(s, c, true); }
void DeserializeEncodedCredentialPair(Deserializer& d, Common::Credentials& c) { ReadPair(d, c, true); }

void SerializeOptionalCredentials(Serializer& s, const Core::Optional<Common::Credentials>& c)
{
    SerializerFieldScope scope(s, "optional_type");
    s.Write("is_null", c.IsNull());
    if (c.IsNull()) {
        Common::Credentials empty;
        HandOver(empty);
    } else {
        SerializerFieldScope value(s, "value");
        SerializeCredentialPair(s, c.Value());
        value.Close();
    }
    scope.Close();
}

void DeserializeOptionalCredentials(Deserializer& d, Core::Optional<Common::Credentials>& c)
{
    DeserializerFieldScope scope(d, "optional_type");
    c.Reset();
    bool isNull = false;
    d.Read("is_null", isNull);
    if (isNull) {
        Common::Credentials empty;
        HandOver(empty);
    } else {
        DeserializerFieldScope value(d, "value");
        Common::Credentials pair;
        DeserializeCredentialPair(d, pair);
        value.Close();
        c.Set(pair);
    }
    scope.Close();
}

}  // namespace Serialization

namespace CustomSerialization {

namespace {
thread_local CredentialsHandler* t_handler = nullptr;
}

const char16_t kMaskedPassword[] = u"\u0001\u0001";

void InstallCredentialsHandler(CredentialsHandler* handler) { t_handler = handler; }
void RemoveCredentialsHandler() { t_handler = nullptr; }
CredentialsHandler* GetCredentialsHandler() { return t_handler; }

CredentialsHandlerScope::CredentialsHandlerScope(CredentialsHandler& handler) : m_previous(t_handler)
{
    t_handler = &handler;
}

CredentialsHandlerScope::~CredentialsHandlerScope() { t_handler = m_previous; }

std::u16string NumberingHandler::NextKey() { return Common::Format::UIntToText(++m_count); }

void PasswordCollector::Handle(Common::Credentials& pair)
{
    std::u16string key = NextKey();
    if (pair.Password.empty())
        return;
    m_map[key] = pair.Password;
    pair.Password = kMaskedPassword;
}

void PasswordMerger::Handle(Common::Credentials& pair)
{
    std::u16string key = NextKey();
    if (pair.Password == kMaskedPassword)
        return;
    if (pair.Password.empty()) {
        m_map.erase(key);
        return;
    }
    m_map[key] = pair.Password;
    pair.Password = kMaskedPassword;
}

void SafeReader::Handle(Common::Credentials& pair)
{
    if (!pair.Password.empty())
        pair.Password = kMaskedPassword;
}

void FullAccessReader::Handle(Common::Credentials& pair)
{
    auto it = m_map.find(NextKey());
    pair.Password = it == m_map.end() ? std::u16string() : it->second;
}

}  // namespace CustomSerialization
