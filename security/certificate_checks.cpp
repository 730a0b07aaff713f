#include "security/certificate_checks.h"

#include "security/certificates/certificate_location.h"
#include "security/trusted_certificates.h"

#include "common/error.h"
#include "common/trace.h"

namespace {

const uint32_t kExtensionError = 0x40014;
const uint32_t kTextNoExtensions = 1474;
const uint32_t kTextNoComment = 1475;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint32_t ReadCertificateServiceNumber(const Network::CertificateObject& certificate)
{
    Network::ExtensionList extensions;
    if (!certificate.GetExtensions(extensions))
        throw Common::Error::FromCatalogue(0x0009020100000001ull, kExtensionError, kTextNoExtensions);
    const std::string* comment = nullptr;
    for (const auto& extension : extensions) {
        if (extension.first == "nsComment") {
            comment = &extension.second;
            break;
        }
    }
    if (!comment)
        throw Common::Error::FromCatalogue(0x0009020100000002ull, kExtensionError, kTextNoComment);
    size_t at = 0;
    while (at < comment->size() && IsBlank((*comment)[at]))
        ++at;
    if (at < comment->size() && (*comment)[at] == '+')
        ++at;
    // A minus sign is no part of an unsigned number: "-4294967261" must not read as 35.
    uint64_t number = 0;
    size_t digits = 0;
    for (; at < comment->size() && (*comment)[at] >= '0' && (*comment)[at] <= '9'; ++at, ++digits) {
        number = number * 10 + static_cast<uint64_t>((*comment)[at] - '0');
        if (number > 0xFFFFFFFFull)
            break;
    }
    if (digits == 0 || number > 0xFFFFFFFFull)
        throw Common::Error::FromCatalogue(0x0009020100000003ull, kExtensionError, kTextNoComment);
    return static_cast<uint32_t>(number);
}

namespace Network {

bool CheckCertificateAgainstProtocol::Check(Certificate& certificate, CertificateCheckContext& context)
{
    if (context.depth != 0)
        return true;
    uint32_t number = 0;
    try {
        const auto* object = dynamic_cast<const CertificateObject*>(&certificate);
        if (!object)
            throw Common::Error::FromCatalogue(0x0009020100000010ull, kExtensionError, kTextNoExtensions);
        number = ReadCertificateServiceNumber(*object);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
        context.result = kCertificateCheckFailed;
        return false;
    }
    if (number == m_expected)
        return true;
    context.result = kCertificateWrongService;
    return false;
}

bool CheckCertificateAgainstChecklist::Check(Certificate& certificate, CertificateCheckContext& context)
{
    for (const auto& member : m_members) {
        if (!member)
            continue;
        if (context.result == kCertificateVerified && !member->IsMandatory())
            continue;
        if (!member->Check(certificate, context))
            return false;
    }
    return true;
}

bool CheckCertificateAgainstChecklist::IsMandatory() const
{
    for (const auto& member : m_members)
        if (member && member->IsMandatory())
            return true;
    return false;
}

bool CheckCertificateAgainstVorniteTrusted::Check(Certificate& certificate, CertificateCheckContext& context)
{
    // Verified by the library against the trusted folder's certificates as anchors.
    if (context.result == kCertificateVerified)
        return true;
    try {
        const auto* object = dynamic_cast<const CertificateObject*>(&certificate);
        // Only a self-signed certificate can be trusted by being in the folder; any other
        // one that did not verify has an issuer nobody trusts.
        if (object && object->IsSelfSigned()) {
            Uri location(TrustedCertificatesLocation());
            std::unique_ptr<CertificateFolder> folder = OpenCertificateFolder(&location, false, true);
            std::unique_ptr<CertIterator<CertificateObject>> all = folder->EnumerateCertificates();
            std::vector<uint8_t> thumbprint;
            object->GetHash(thumbprint);
            for (; all->IsValid(); all->Next()) {
                std::vector<uint8_t> hash;
                all->Current()->GetHash(hash);
                if (hash == thumbprint)
                    return true;
            }
        }
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
    context.result = kCertificateCheckFailed;
    return false;
}

}  // namespace Network
