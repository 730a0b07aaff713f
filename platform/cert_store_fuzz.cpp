// Feeds bytes to the certificate store's readers: a certificate from DER, a file read by
// the file-name form (DER, PEM with keys, PKCS #7), the PKCS #12 test and the string-value
// decoder. Whatever the bytes hold, the readers stay within them and answer an error
// number; what they accept can be asked for everything it tells.
#include "platform/cert_store.h"

#include "common/testing/files.h"
#include "common/testing/temp_dir.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Store = Platform::CertStore;

namespace {

void Describe(const Store::ContextHandle& c)
{
    Store::FriendlyDisplayName(c);
    Store::IssuerNameText(c);
    Store::SubjectNameText(c);
    int64_t from = 0, to = 0;
    Store::GetValidity(c, from, to);
    std::vector<Store::Extension> extensions;
    Store::DecodeExtensions(c, extensions);
    for (const Store::Extension& e : extensions) {
        std::vector<uint8_t> bytes;
        Store::DecodeNameValue(e.value, bytes);
    }
    uint8_t hash[20];
    size_t size = sizeof hash;
    Store::GetSha1Hash(c, hash, size);
    Store::AcquirePrivateKey(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CommonTesting::TempDir dir("cert-store-fuzz-");
    std::vector<uint8_t> bytes(data, data + size);

    Store::ContextHandle c;
    if (Store::CreateCertificate(Store::kX509Encoding, data, size, c) == 0)
        Describe(c);

    const std::string path = dir.Path() + "/input";
    CommonTesting::WriteFile(path, bytes);
    Store::StoreHandle file;
    if (Store::OpenFileStore(path, Store::kX509Encoding | Store::kPkcs7Encoding, 0, file) == 0)
        for (Store::ContextHandle e = Store::EnumCertificates(file, nullptr); e; e = Store::EnumCertificates(file, e))
            Describe(e);

    Store::IsPfxBlob(data, size);
    std::vector<uint8_t> value;
    Store::DecodeNameValue(bytes, value);
    return 0;
}
