/*
 * Wraps an OpenSSL X509, with an optional private key, chain and location, as a certificate
 * object, and converts between DER, key blobs, ASN.1 times and these objects. Bytes come in
 * through CertDeserializer and KeyDeserializer, which return an error beside a null pointer;
 * RestorePrivateKey and AddToChain turn that error into a throw. OpenSSL's error queue is shared
 * state: failures read it for their reason, so successful decodes and harmless probes empty it.
 * Temporary buffers of private key bytes are wiped after use.
 */
#include "network/ssl/certificate_object_impl.h"

#include "network/ssl/crypto_error.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/trace.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace Network {

namespace {

Common::Error Raised(uint64_t site, uint32_t code, const char* text)
{
    return Common::Error(site, code, text);
}

// An error of our own code with what the library's queue says as its reason.
Common::Error RaisedWithQueue(uint64_t site, uint32_t code, const char* text)
{
    Common::Error e(site, code, text);
    // Peeking leaves the entries in the queue, so AppendOpenSslErrors still finds them. With an
    // empty queue the error goes out without a cause.
    if (ERR_peek_error() != 0)
        e.SetCause(AppendOpenSslErrors(Common::Error()));
    return e;
}

std::u16string OneLine(const X509_NAME* name)
{
    // A missing name and a failed conversion both give an empty text. The buffer bounds the
    // result, so a very long name comes back shortened.
    if (!name)
        return std::u16string();
    char buf[256];
    if (!X509_NAME_oneline(name, buf, sizeof buf))
        return std::u16string();
    // The one-line form escapes every byte outside printable ASCII, so widening is exact.
    return Common::WidenAscii(buf);
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Callers run AllDigits over the same bytes first, as other bytes would silently count as numbers.
// They pass at most four digits, far from overflow.
int64_t Digits(const unsigned char* p, size_t count)
{
    int64_t v = 0;
    for (size_t i = 0; i < count; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

bool AllDigits(const unsigned char* p, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!IsDigit(p[i]))
            return false;
    return true;
}

// Days from 1970-01-01 to the first of the month, by the proleptic Gregorian calendar.
int64_t DaysToMonth(int64_t year, int64_t month)
{
    // Years are counted from March, so January and February belong to the year before. The leap
    // day then ends its year and shifts no month after it.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. Taking off 399 makes a negative year round down and
    // keeps yoe within 0 to 399: year -1 gives era -1 and yoe 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // Months run from March as 0 to February as 11. The next line gives the days before the month:
    // 0 for March, 155 / 5 = 31 for April, 308 / 5 = 61 for May.
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from March 1 of year 0 to 1970-01-01. For March 2000, era is 5
    // and doe is 0, so the result is 730485 - 719468 = 11017.
    return era * 146097 + doe - 719468;
}

[[noreturn]] void BadTime(uint64_t site, const char* text)
{
    throw Common::Error(site, CertificateError::kTimeText, text);
}

// The text of the string an extension's value holds: its contents within their own length
// (short or long form), cut at the first zero byte. A value that is not such a string gives
// the bytes after its first two, within the value.
std::string ExtensionValueText(const ASN1_OCTET_STRING* value)
{
    if (!value)
        return std::string();
    const unsigned char* data = ASN1_STRING_get0_data(value);
    const long size = ASN1_STRING_length(value);
    // Two bytes are the least a tag and a length take; with fewer, size - 2 below would go
    // negative before its cast.
    if (!data || size < 2)
        return std::string();
    const unsigned char* p = data;
    long length = 0;
    int tag = 0, cls = 0;
    const int flags = ASN1_get_object(&p, &length, &tag, &cls, size);
    // The fallback skips the tag and one length byte without trusting what they say, and it stays
    // inside the value.
    const unsigned char* begin = data + 2;
    size_t count = static_cast<size_t>(size - 2);
    // 0x80 marks a header that could not be read, and 0x21 a constructed value of indefinite
    // length, which has no length to use. ASN1_get_object has moved p past the header, so the
    // bytes 16 02 68 69 give begin at 68 and count 2, the text "hi".
    if (!(flags & 0x80) && flags != 0x21 && length >= 0 && length <= data + size - p) {
        begin = p;
        count = static_cast<size_t>(length);
    }
    // A malformed header leaves an entry in the queue, which a later, unrelated error would report
    // as its own reason.
    ERR_clear_error();
    const void* zero = std::memchr(begin, 0, count);
    if (zero)
        count = static_cast<size_t>(static_cast<const unsigned char*>(zero) - begin);
    return std::string(reinterpret_cast<const char*>(begin), count);
}

std::string ObjectShortName(const ASN1_OBJECT* object)
{
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        if (const char* sn = OBJ_nid2sn(nid))
            return sn;
    }
    // An object without a registered short name is written as dotted numbers. OBJ_obj2txt returns
    // the length the full text needs, which may exceed the buffer, so the count is capped at the
    // 127 characters that fit beside the ending zero.
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, object, 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1))) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CertificateObjectImpl

CertificateObjectImpl::CertificateObjectImpl(X509Ptr certificate, EvpKeyPtr privateKey, const Uri* location,
                                             int32_t verifyStatus)
    : m_certificate(std::move(certificate)),
      m_key(std::move(privateKey)),
      m_verifyStatus(verifyStatus),
      m_location(location ? location->Clone() : nullptr)
{
    // The other methods use m_certificate without testing it, so a null one must not get past
    // construction.
    if (!m_certificate)
        throw Raised(0x0005300c00000001ull, CertificateError::kNotACertificate, "no certificate given");
}

// A null connection gives an empty chain. The peer chain of a client connection starts with the
// peer's own certificate, while that of a server connection leaves it out, so m_chain may or may
// not hold the certificate itself.
CertificateObjectImpl::CertificateObjectImpl(SSL* connection, X509Ptr certificate, EvpKeyPtr privateKey,
                                             const Uri* location, int32_t verifyStatus)
    : CertificateObjectImpl(connection ? SSL_get_peer_cert_chain(connection) : nullptr, std::move(certificate),
                            std::move(privateKey), location, verifyStatus)
{
}

CertificateObjectImpl::CertificateObjectImpl(const STACK_OF(X509)* chain, X509Ptr certificate, EvpKeyPtr privateKey,
                                             const Uri* location, int32_t verifyStatus)
    : CertificateObjectImpl(std::move(certificate), std::move(privateKey), location, verifyStatus)
{
    // The stack and its certificates belong to the caller or the connection, so they go in through
    // ShareX509 and are not handed straight to owning pointers.
    for (int i = 0; chain && i < sk_X509_num(chain); ++i)
        m_chain.push_back(ShareX509(sk_X509_value(chain, i)));
}

CertificateObjectImpl::~CertificateObjectImpl() = default;

std::unique_ptr<CertificateObject> CertificateObjectImpl::Clone() const
{
    X509Ptr copy(X509_dup(m_certificate.get()));
    if (!copy)
        throw RaisedWithQueue(0x0005300c00000002ull, CertificateError::kCopy, "the certificate cannot be copied");
    // The chain and the verification status are not carried over: the copy has an empty chain and
    // status 0, even if this certificate had expired.
    EvpKeyPtr key = m_key ? CopyPrivateKey(m_key.get()) : nullptr;
    return std::unique_ptr<CertificateObject>(
        new CertificateObjectImpl(std::move(copy), std::move(key), m_location.get(), 0));
}

std::u16string CertificateObjectImpl::GetDisplayName() const
{
    const X509_NAME* subject = X509_get_subject_name(m_certificate.get());
    if (!subject)
        return std::u16string();
    // "E" and "Email" are the names other stores give the e-mail attribute.
    const int nids[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress};
    // The first attribute in this order that is present and converts wins, wherever it stands in
    // the subject: "/O=Example/OU=Web" gives "Web". Starting at -1 makes the search include entry
    // 0.
    for (int nid : nids) {
        int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index < 0)
            continue;
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        // On success OpenSSL allocates the buffer, which is copied and freed below; on failure n
        // is negative and the next attribute is tried. An empty value has length 0 and still ends
        // the search.
        int n = value ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
        if (n < 0)
            continue;
        std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
        OPENSSL_free(utf8);
        return Common::Utf8ToWide(text);
    }
    return std::u16string();
}

bool CertificateObjectImpl::IsSelfSigned() const
{
    // Asks whether the certificate could be its own issuer, going by names, key identifiers and
    // key usage; the signature itself is not verified. A "no" is an ordinary answer, so whatever
    // it queued is dropped.
    bool self = X509_check_issued(m_certificate.get(), m_certificate.get()) == X509_V_OK;
    ERR_clear_error();
    return self;
}

bool CertificateObjectImpl::IsOutOfValidityPeriod() const
{
    // Goes by the status given at construction and not by the clock, so an object built with
    // status 0, such as a clone, answers false.
    return m_verifyStatus == X509_V_ERR_CERT_NOT_YET_VALID || m_verifyStatus == X509_V_ERR_CERT_HAS_EXPIRED;
}

std::unique_ptr<KeyData> CertificateObjectImpl::GetPrivateKey() const
{
    if (!m_key)
        throw Raised(0x0005300c00000003ull, CertificateError::kNoPrivateKey, "the certificate has no private key");
    uint32_t kind = 0;
    // The kind is settled before encoding, as the blob must begin with it. Other algorithms,
    // Ed25519 for example, have no kind and are refused.
    switch (EVP_PKEY_get_base_id(m_key.get())) {
    case EVP_PKEY_RSA: kind = kKeyRsa; break;
    case EVP_PKEY_DH: kind = kKeyDh; break;
    case EVP_PKEY_DSA: kind = kKeyDsa; break;
    case EVP_PKEY_EC: kind = kKeyEc; break;
    default:
        throw Raised(0x0005300c00000004ull, CertificateError::kKeyAlgorithm,
                     "the private key's algorithm is not supported");
    }
    std::vector<uint8_t> der = EncodePrivateKey(m_key.get());
    if (der.empty())
        throw RaisedWithQueue(0x0005300c00000005ull, CertificateError::kKeyNotEncodable,
                              "the private key cannot be encoded");
    std::unique_ptr<KeyData> key(new KeyDataImpl(kind, der));
    // KeyDataImpl has its own copy and wipes it when destroyed; this one would otherwise stay
    // readable in freed memory.
    OPENSSL_cleanse(der.data(), der.size());
    return key;
}

std::u16string CertificateObjectImpl::GetUri() const
{
    if (!m_location)
        throw Raised(0x0005300c00000006ull, CertificateError::kLocation, "the certificate has no location");
    std::vector<uint8_t> thumbprint;
    GetHash(thumbprint);
    // A location's path leaves out the "/" after the authority; a local path text has it.
    std::u16string path = m_location->GetPath();
    if (!path.empty() && path[0] == u'/')
        path.erase(0, 1);
    return u"file:///" + path + u"#" + Common::WidenAscii(ToHexText(thumbprint));
}

void CertificateObjectImpl::GetEncoded(std::vector<uint8_t>& der) const
{
    // The first call, without a buffer, only measures. The second writes and moves p to the end,
    // which is why it gets a pointer of its own. Swapping last leaves der as it was when encoding
    // throws.
    int n = i2d_X509(m_certificate.get(), nullptr);
    if (n <= 0)
        throw RaisedWithQueue(0x0005300c00000007ull, CertificateError::kNotEncodable,
                              "the certificate cannot be encoded");
    std::vector<uint8_t> out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(m_certificate.get(), &p);
    der.swap(out);
}

std::u16string CertificateObjectImpl::GetIssuerName() const
{
    return OneLine(X509_get_issuer_name(m_certificate.get()));
}

std::u16string CertificateObjectImpl::GetSubjectName() const
{
    return OneLine(X509_get_subject_name(m_certificate.get()));
}

void CertificateObjectImpl::GetValidity(int64_t& notBefore, int64_t& notAfter) const
{
    // Both times are converted before either output is set, so a malformed second one does not
    // leave the caller with half a result.
    int64_t from = AsnTimeToMilliseconds(X509_get0_notBefore(m_certificate.get()));
    int64_t to = AsnTimeToMilliseconds(X509_get0_notAfter(m_certificate.get()));
    notBefore = from;
    notAfter = to;
}

void CertificateObjectImpl::GetHash(std::vector<uint8_t>& thumbprint) const
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(m_certificate.get(), EVP_sha1(), md, &n) != 1 || n != kThumbprintSize)
        throw MakeOpenSslError(0x0005300c00000008ull, "the certificate's thumbprint cannot be computed");
    thumbprint.assign(md, md + n);
}

bool CertificateObjectImpl::GetExtensions(ExtensionList& extensions) const
{
    const int count = X509_get_ext_count(m_certificate.get());
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = X509_get_ext(m_certificate.get(), i);
        if (!ext)
            continue;
        extensions.emplace_back(ObjectShortName(X509_EXTENSION_get_object(ext)),
                                ExtensionValueText(X509_EXTENSION_get_data(ext)));
    }
    // False means that the certificate has no extensions, not that reading failed. Entries already
    // in the list stay there.
    return count > 0;
}

std::unique_ptr<CertIterator<CertificateObject>> CertificateObjectImpl::GetChain() const
{
    // The iterator gets its own vector of handles, so a later AddToChain does not disturb a walk
    // in progress.
    std::vector<X509Ptr> copies;
    for (const X509Ptr& x : m_chain)
        copies.push_back(ShareX509(x.get()));
    return std::unique_ptr<CertIterator<CertificateObject>>(new X509ChainOfTrust(std::move(copies)));
}

void CertificateObjectImpl::AddToChain(const std::vector<uint8_t>& der)
{
    auto decoded = CertDeserializer(der);
    // Throwing before the push leaves the chain unchanged when the bytes do not decode.
    if (!decoded.first)
        throw decoded.second;
    m_chain.push_back(std::move(decoded.first));
}

// ---------------------------------------------------------------------------------------
// KeyDataImpl

KeyDataImpl::KeyDataImpl(uint32_t kind, const std::vector<uint8_t>& der)
{
    // The blob is the four-byte kind followed by the DER, so an RSA key starts with 01 00 00 00.
    // GetKey and GetType rely on this layout.
    m_blob.reserve(4 + der.size());
    Common::PutU32(m_blob, kind);
    m_blob.insert(m_blob.end(), der.begin(), der.end());
}

KeyDataImpl::~KeyDataImpl()
{
    // A plain memset just before the memory is freed could be optimized away; OPENSSL_cleanse is
    // not.
    if (!m_blob.empty())
        OPENSSL_cleanse(m_blob.data(), m_blob.size());
}

bool KeyDataImpl::GetKey(std::vector<uint8_t>& der) const
{
    // Four bytes or fewer hold at most the kind, which counts as having no key.
    if (m_blob.size() <= 4)
        return false;
    der.assign(m_blob.begin() + 4, m_blob.end());
    return true;
}

uint32_t KeyDataImpl::GetType() const
{
    // 0 is not a value of KeyKind, so it tells a blob too short to hold a kind from a real one.
    return m_blob.size() < 4 ? 0 : Common::GetU32(m_blob.data());
}

// ---------------------------------------------------------------------------------------
// Free functions

std::unique_ptr<KeyData> CreateKeyData(const std::vector<uint8_t>& der)
{
    // Empty input gives null, not an object without a key, so callers must test the result. Other
    // bytes are labelled RSA without being parsed.
    if (der.empty())
        return nullptr;
    return std::unique_ptr<KeyData>(new KeyDataImpl(kKeyRsa, der));
}

std::unique_ptr<CertificateObjectImpl> RestorePrivateKey(const std::vector<uint8_t>& der, const KeyData& key)
{
    auto certificate = CertDeserializer(der);
    if (!certificate.first)
        throw certificate.second;
    EvpKeyPtr privateKey;
    std::vector<uint8_t> bytes;
    // A key object without bytes is no error: the certificate is then returned without a private
    // key.
    if (key.GetKey(bytes)) {
        auto decoded = KeyDeserializer(bytes.data(), bytes.size(), false, EVP_PKEY_RSA);
        // Wiped before the result is looked at, so that the bytes are gone on the throwing path
        // too.
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (!decoded.first)
            throw decoded.second;
        privateKey = std::move(decoded.first);
    }
    return std::unique_ptr<CertificateObjectImpl>(
        new CertificateObjectImpl(std::move(certificate.first), std::move(privateKey), nullptr, 0));
}

bool GetCommonName(const std::u16string& subject, std::u16string& name)
{
    // Serves names separated by slashes or by commas; a slash is looked for only when no comma
    // follows. In "/O=Example/CN=host" the match is at 11 and the name runs from 14 to the end,
    // giving "host"; "CN=host, O=Example" gives the same. Without a match, name is left untouched.
    size_t at = subject.find(u"CN=");
    if (at == std::u16string::npos)
        return false;
    const size_t start = at + 3;
    size_t end = subject.find(u',', start);
    if (end == std::u16string::npos)
        end = subject.find(u'/', start);
    if (end == std::u16string::npos)
        end = subject.size();
    name = subject.substr(start, end - start);
    return true;
}

int64_t AsnTimeToMilliseconds(const ASN1_TIME* time)
{
    if (!time)
        BadTime(0x0005300c00000010ull, "no time given");
    const unsigned char* p = ASN1_STRING_get0_data(time);
    const size_t size = static_cast<size_t>(std::max(0, ASN1_STRING_length(time)));
    int64_t year = 0;
    size_t at = 0;
    switch (ASN1_STRING_type(time)) {
    case V_ASN1_UTCTIME:
        // Ten digits are the shortest form, YYMMDDhhmm. Checking them here lets the fixed-position
        // reads after the switch go without bounds checks; GeneralizedTime needs twelve for its
        // four-digit year.
        if (!p || size < 10 || !AllDigits(p, 10))
            BadTime(0x0005300c00000011ull, "the UTCTime text is malformed");
        year = Digits(p, 2);
        // Two-digit years cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
        year += year < 50 ? 2000 : 1900;
        at = 2;
        break;
    case V_ASN1_GENERALIZEDTIME:
        if (!p || size < 12 || !AllDigits(p, 12))
            BadTime(0x0005300c00000012ull, "the GeneralizedTime text is malformed");
        year = Digits(p, 4);
        at = 4;
        break;
    default:
        BadTime(0x0005300c00000013ull, "the time is neither UTCTime nor GeneralizedTime");
    }
    const int64_t month = Digits(p + at, 2);
    const int64_t day = Digits(p + at + 2, 2);
    const int64_t hour = Digits(p + at + 4, 2);
    const int64_t minute = Digits(p + at + 6, 2);
    at += 8;
    // DaysToMonth takes the month modulo 12, so 13 would pass for another month instead of
    // failing.
    if (month < 1 || month > 12)
        BadTime(0x0005300c00000014ull, "the month of the time is outside 1 to 12");
    int64_t second = 0;
    // Seconds may be absent and then count as 0.
    if (at + 2 <= size && AllDigits(p + at, 2)) {
        second = Digits(p + at, 2);
        at += 2;
    }
    // A zone offset "+hhmm" or "-hhmm" ends the text; "Z" or nothing means UTC.
    int64_t offsetMinutes = 0;
    // The first condition keeps the sign behind the digits already read. In "240101120000+0200" at
    // is 12 and size 17, so the sign is at 12 and the offset is 120 minutes. Fractions of a second
    // before the zone are ignored.
    if (size >= at + 5 && (p[size - 5] == '+' || p[size - 5] == '-') && AllDigits(p + size - 4, 4)) {
        offsetMinutes = Digits(p + size - 4, 2) * 60 + Digits(p + size - 2, 2);
        if (p[size - 5] == '-')
            offsetMinutes = -offsetMinutes;
    }
    const int64_t days = DaysToMonth(year, month) + (day - 1);
    // The offset is subtracted because local time east of UTC is ahead: 12:00 at +0200 is 10:00
    // UTC. "700102000000Z" gives 1 day, 86400 seconds and so 86400000 milliseconds.
    const int64_t seconds = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60 + second;
    return seconds * 1000;
}

}  // namespace Network

// ---------------------------------------------------------------------------------------
// Iterators

X509ChainOfTrust::X509ChainOfTrust(std::vector<Network::X509Ptr> chain) : m_chain(std::move(chain)) {}

void X509ChainOfTrust::Next()
{
    if (m_position < m_chain.size())
        ++m_position;
    // Drops the object built for the old position, so Current builds one for the new position.
    // Pointers lent earlier are invalid from here on.
    m_current.reset();
}

const Network::CertificateObject* X509ChainOfTrust::Current() const
{
    if (!IsValid())
        return nullptr;
    // Built on first request and kept, so repeated calls return the same object. It has neither
    // key nor location, so GetPrivateKey and GetUri throw on it.
    if (!m_current)
        m_current.reset(
            new Network::CertificateObjectImpl(Network::ShareX509(m_chain[m_position].get()), nullptr, nullptr, 0));
    return m_current.get();
}

Network::CertificateObject* X509ChainOfTrust::Current()
{
    // Casting const away is valid here because the object was created non-const.
    return const_cast<Network::CertificateObject*>(static_cast<const X509ChainOfTrust*>(this)->Current());
}

// Takes over finished objects. They live as long as the iterator, as Next merely moves the
// position.
CertIteratorImpl::CertIteratorImpl(std::vector<std::unique_ptr<Network::CertificateObject>> certificates)
    : m_list(std::move(certificates))
{
}

void CertIteratorImpl::Next()
{
    if (m_position < m_list.size())
        ++m_position;
}

const Network::CertificateObject* CertIteratorImpl::Current() const
{
    return IsValid() ? m_list[m_position].get() : nullptr;
}

Network::CertificateObject* CertIteratorImpl::Current()
{
    return IsValid() ? m_list[m_position].get() : nullptr;
}

std::pair<Network::X509Ptr, Common::Error> CertDeserializer(const std::vector<uint8_t>& der)
{
    Network::X509Ptr x = Network::DecodeCertificate(der.data(), der.size());
    if (x) {
        ERR_clear_error();
        return {std::move(x), Common::Error()};
    }
    // Must come before anything clears the queue, which holds the reason for the failed decode.
    Common::Error e = Network::MakeOpenSslError(0x0005300c00000020ull,
                                                "CertDeserializer: failed restore certificate from DER data!");
    Common::Trace::LogError(Common::Trace::kWarning, e);
    return {nullptr, e};
}

std::pair<Network::EvpKeyPtr, Common::Error> KeyDeserializer(const uint8_t* bytes, size_t length, bool isPublic,
                                                             int algorithm)
{
    Network::EvpKeyPtr key;
    // d2i functions take a long, so a greater length would change its value in the cast. Such
    // input, like null or empty input, leaves key null and ends in the error below.
    if (bytes && length > 0 && length <= static_cast<size_t>(LONG_MAX)) {
        // The decoder advances the pointer it is given, so it works on a copy.
        const unsigned char* p = bytes;
        key.reset(isPublic ? d2i_PublicKey(algorithm, nullptr, &p, static_cast<long>(length))
                           : d2i_PrivateKey(algorithm, nullptr, &p, static_cast<long>(length)));
    }
    if (key) {
        ERR_clear_error();
        return {std::move(key), Common::Error()};
    }
    Common::Error e = Network::MakeOpenSslError(
        0x0005300c00000021ull, isPublic ? "KeyDeserializer: failed restore public key from DER data!"
                                        : "KeyDeserializer: failed restore private key from DER data!");
    Common::Trace::LogError(Common::Trace::kWarning, e);
    return {nullptr, e};
}

std::pair<Network::EvpKeyPtr, Common::Error> KeyDeserializer(const Network::KeyData& key, bool isPublic,
                                                             int algorithm)
{
    std::vector<uint8_t> bytes;
    // The return value can be ignored: without key bytes the vector stays empty, and the overload
    // above reports that as a failed decode.
    key.GetKey(bytes);
    auto result = KeyDeserializer(bytes.data(), bytes.size(), isPublic, algorithm);
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    return result;
}
