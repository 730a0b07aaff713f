/*
 * Turns credential records into sealed registry values and back. Write serialises, checks the
 * size, seals and stores; Read undoes these steps in reverse order. Both derive the associated
 * data from target and type, so a value copied to another record's key does not open there.
 * Enumerate walks record names only, and a record is unsealed when Current asks for it.
 */
#include "security/credentials/cred_api_w2k_lx.h"

#include "common/protected_data.h"
#include "security/credentials/credential_error.h"

#include <boost/make_shared.hpp>

namespace Credentials {

namespace {

// Each marks one raise in this file, which tells apart failures that share an error code:
// kSiteTooLarge and kSiteSeal both come with kEncipherFailed.
const uint64_t kSiteDocument = 0x0009030100000001ull;
const uint64_t kSiteTooLarge = 0x0009030100000002ull;
const uint64_t kSiteSeal = 0x0009030100000003ull;
const uint64_t kSiteUnseal = 0x0009030100000004ull;
const uint64_t kSiteUnsealedSize = 0x0009030100000005ull;
const uint64_t kSiteParse = 0x0009030100000006ull;

// Wipes a buffer on every way out.
struct WipedBytes {
    std::vector<uint8_t> bytes;
    ~WipedBytes() { Common::WipeBytes(bytes); }
};

}  // namespace

std::unique_ptr<CredApi> CreateCredApi() { return std::unique_ptr<CredApi>(new CredApiW2kLx); }

void CredApiW2kLx::Write(const CredData& record)
{
    WipedBytes document;
    Common::Error e = WriteCredDocument(record, document.bytes);
    if (e.IsFailure())
        RaiseRecordError(kSiteDocument, ErrorCode::kWriteFailed, record.target, record.type, e);
    // Reading refuses larger documents, so writing one would lose the record.
    if (document.bytes.size() > kMaxDocumentSize)
        RaiseRecordError(kSiteTooLarge, ErrorCode::kEncipherFailed, record.target, record.type,
                         Common::Error(kSiteTooLarge, ErrorCode::kEncipherFailed, "the record is larger than 1 MiB"));
    // Holds only sealed bytes, so unlike the document it needs no wiping.
    std::vector<uint8_t> value;
    e = Common::ProtectData(document.bytes, RecordAssociatedData(record.target, record.type), value);
    if (e.IsFailure())
        RaiseRecordError(kSiteSeal, ErrorCode::kEncipherFailed, record.target, record.type, e);
    // Reached only with a complete sealed value, so a failure in an earlier step leaves the
    // previously stored record untouched.
    WriteRecordValue(record.target, record.type, value);
}

void CredApiW2kLx::Read(CredData& record, const std::u16string& target, uint32_t type)
{
    std::vector<uint8_t> value = ReadRecordValue(target, type);
    WipedBytes document;
    Common::Error e = Common::UnprotectData(value, RecordAssociatedData(target, type), document.bytes);
    if (e.IsFailure())
        RaiseRecordError(kSiteUnseal, ErrorCode::kDecipherFailed, target, type, e);
    // The same limit as in Write, and inclusive in both: a document of exactly 1 MiB passes, one
    // byte more is refused.
    if (document.bytes.size() > kMaxDocumentSize)
        RaiseRecordError(kSiteUnsealedSize, ErrorCode::kDecipherFailed, target, type,
                         Common::Error(kSiteUnsealedSize, ErrorCode::kDecipherFailed, "the record is larger than 1 MiB"));
    std::string why;
    if (!ReadCredDocument(document.bytes.data(), document.bytes.size(), record, why))
        RaiseRecordError(kSiteParse, ErrorCode::kReadFailed, target, type,
                         Common::Error(kSiteParse, ErrorCode::kReadFailed, why.c_str()));
}

void CredApiW2kLx::Delete(const std::u16string& target, uint32_t type) { DeleteRecordValue(target, type); }

void CredApiW2kLx::MarshalCertificate(std::u16string&, const CertificateReference&) {}

void CredApiW2kLx::UnmarshalCertificate(CertificateReference&, const std::u16string&) {}

std::unique_ptr<CredDataEnumerator> CredApiW2kLx::Enumerate(const std::u16string& filter)
{
    return std::unique_ptr<CredDataEnumerator>(new CredDataEnumeratorImpl(EnumerateRecordNames(), filter));
}

CredDataEnumeratorImpl::CredDataEnumeratorImpl(std::unique_ptr<RecordNameEnumerator> records,
                                               const std::u16string& filter)
    : m_records(std::move(records)), m_filter(filter)
{
}

// Stops with m_records on the matching name, which Current relies on, so Current may be called
// only after this returned true.
bool CredDataEnumeratorImpl::Next()
{
    while (m_records->Next()) {
        if (MatchesFilter(m_records->Current().first, m_filter))
            return true;
    }
    return false;
}

// Does not move the position, and each call unseals the record again into a new object. A record
// deleted since Next makes Read throw.
boost::shared_ptr<CredData> CredDataEnumeratorImpl::Current()
{
    RecordName name = m_records->Current();
    boost::shared_ptr<CredData> record = boost::make_shared<CredData>();
    CredApiW2kLx().Read(*record, name.first, name.second);
    return record;
}

}  // namespace Credentials
