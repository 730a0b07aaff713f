/*
 * Turns a location into certificates by its scheme, with a store opened directly and a file
 * offered to one reader after another. The PFX and certificate-file readers return their errors,
 * which lets the enumeration drop them and go on; the PEM folder reader comes last, and its errors
 * are the ones a caller sees. Looking up a single certificate runs the same enumeration and picks
 * from it.
 */
#include "security/certificates/certificate_location.h"

#include "security/certificates/certificate_file_store.h"
#include "security/certificates/certificate_store.h"

#include "common/text.h"
#include "platform/cert_store.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_map.h"
#include "platform/system_error.h"

#include <openssl/crypto.h>

namespace {

namespace Code = Network::CertificateError;
namespace Store = Platform::CertStore;

typedef std::unique_ptr<Network::CertIterator<Network::CertificateObject>> CertificateIterator;

bool IsScheme(const Network::Uri& location, const char* scheme)
{
    return Common::Text::EqualsAsciiNoCase(location.GetScheme(), scheme);
}

// `site` is a number of its own for each place that fails, so the same code and scheme can still
// be traced to one step. A storeError of 0 is passed where no system call failed.
Common::Error StoreFailure(uint64_t site, const char* text, uint32_t storeError, const Network::Uri& location)
{
    Common::Error e(site, Code::kCannotOpen, text);
    AttachStoreError(e, storeError);
    e.SetParameter("location", location.GetFullText());
    return e;
}

// The Linux path of a "file" location's file, or the error of a location that names none.
Common::Error LinuxPathOf(const Network::Uri& location, std::string& path)
{
    // Taking the path from a location can throw. Catching that here and returning it, with the
    // original as cause, keeps a location without a path from ending the chain of readers.
    try {
        uint32_t err = Platform::PathMap::Resolve(Common::WideToUtf8(CertificateLocationPath(location)), "/", path);
        if (err != 0)
            return StoreFailure(0x0009010500000001ull, "the certificate file's path cannot be used", err, location);
        return Common::Error();
    } catch (const Common::Error& e) {
        return Common::Error(0x0009010500000002ull, Code::kCannotOpen, "the location names no certificate file")
            .SetParameter("location", location.GetFullText())
            .SetCause(e);
    }
}

// A password as the store reads it, wiped when it goes.
struct SecretText {
    std::string text;
    ~SecretText() { OPENSSL_cleanse(&text[0], text.size()); }
};

// Takes over the iterator and returns a clone, since the current certificate belongs to the
// iterator and goes with it. Null entries are passed over, and a null iterator counts as nothing
// found.
std::unique_ptr<Network::CertificateObject> FindNamed(const Network::Uri& location, CertificateIterator all)
{
    const bool first = location.GetFragment().empty();
    for (; all && all->IsValid(); all->Next()) {
        const Network::CertificateObject* certificate = all->Current();
        if (certificate && (first || certificate->GetUri() == location.GetFullText()))
            return certificate->Clone();
    }
    throw Common::Error(0x0009010500000030ull, Code::kNotFound, "the certificate the location names is not there")
        .SetParameter("location", location.GetFullText());
}

}  // namespace

Common::Error ImportPfxFile(const Network::Uri& location, Network::PasswordSource* passwords, CertificateIterator& out)
{
    std::string path;
    Common::Error e = LinuxPathOf(location, path);
    if (e.IsFailure())
        return e;
    // The holder closes the descriptor on every return below.
    HandleHolder file(Platform::OpenRegularFile(path, Platform::kFileRead, Platform::kOpenExisting));
    if (file.Get() < 0)
        return StoreFailure(0x0009010500000010ull, "the PFX file cannot be opened", Platform::GetLastError(), location);
    uint64_t size = 0;
    // The size is 64 bits wide. Where size_t has 32, a file of 4 GiB and one byte would be cast to
    // a length of 1 without this test.
    if (!Platform::GetFileSize(file.Get(), size) || size > SIZE_MAX)
        return StoreFailure(0x0009010500000011ull, "the PFX file cannot be read", Platform::GetLastError(), location);
    // Declared after the file holder, so it is destroyed before the descriptor is closed.
    ViewOfFileHolder view;
    if (!view.View().Map(file.Get(), static_cast<size_t>(size)))
        return StoreFailure(0x0009010500000012ull, "the PFX file cannot be mapped", Platform::GetLastError(),
                            location);
    const uint8_t* data = view.View().Data();
    // Tested before any import, so a PEM or DER file leaves here and its user is never asked for a
    // password.
    if (!Store::IsPfxBlob(data, view.View().Size()))
        return StoreFailure(0x0009010500000013ull, "the file is no PFX file", 0, location);

    const uint32_t flags = Store::kPfxExportable | Store::kPfxUserKeySet;
    Store::StoreHandle store;
    // No password and an empty one are different in PKCS #12: they feed different bytes to the key
    // derivation, so a file made with one may not open with the other. Hence two attempts before
    // anyone is asked.
    uint32_t err = Store::ImportPfx(data, view.View().Size(), nullptr, flags, store);
    if (err != 0) {
        const std::string empty;
        err = Store::ImportPfx(data, view.View().Size(), &empty, flags, store);
    }
    // Without a source, or when it has no password to give, err keeps the result of the attempt
    // with the empty password and is reported below.
    if (err != 0 && passwords) {
        std::u16string password;
        if (passwords->GetPassword(password)) {
            SecretText text;
            text.text = Common::WideToUtf8(password);
            err = Store::ImportPfx(data, view.View().Size(), &text.text, flags, store);
        }
        for (char16_t& c : password)
            c = 0;
    }
    if (err != 0)
        return StoreFailure(0x0009010500000014ull, "the PFX file cannot be imported", err, location);
    // `out` is set only on success; the earlier returns leave it as it was.
    out.reset(new CertificateStore(store, location, true));
    return Common::Error();
}

Common::Error OpenCertificateFile(const Network::Uri& location, CertificateIterator& out)
{
    std::string path;
    Common::Error e = LinuxPathOf(location, path);
    if (e.IsFailure())
        return e;
    Store::StoreHandle store;
    uint32_t err = Store::OpenFileStore(path, Store::kX509Encoding | Store::kPkcs7Encoding,
                                        Store::kOpenExisting | Store::kReadOnly, store);
    if (err != 0)
        return StoreFailure(0x0009010500000020ull, "the certificate file cannot be opened", err, location);
    out.reset(new CertificateStore(store, location, true));
    return Common::Error();
}

namespace Network {

// createIfMissing matters to file folders only, as a store is always opened as an existing one.
std::unique_ptr<CertificateFolder> OpenCertificateFolder(const Uri* location, bool createIfMissing, bool readOnly)
{
    if (!location)
        throw Common::Error(0x0009010500000040ull, Code::kLocation, "no certificate folder location given");
    if (IsScheme(*location, "store"))
        return std::unique_ptr<CertificateFolder>(new CertificateStore(*location, readOnly));
    if (IsScheme(*location, "file"))
        return std::unique_ptr<CertificateFolder>(new CertificateFileStore(*location, createIfMissing, readOnly));
    throw Common::Error(0x0009010500000041ull, Code::kFolderScheme, "the certificate folder location is neither a file nor a store")
        .SetParameter("location", location->GetFullText());
}

std::unique_ptr<CertIterator<CertificateObject>> EnumerateCertificatesAt(const Uri* location,
                                                                         PasswordSource* passwords)
{
    if (!location)
        throw Common::Error(0x0009010500000050ull, Code::kLocation, "no certificate location given");
    // The temporary store may go at the end of this statement: the iterator it returns has its own
    // store handle and its own copy of the location.
    if (IsScheme(*location, "store"))
        return CertificateStore(*location, true).EnumerateCertificates();
    if (!IsScheme(*location, "file"))
        throw Common::Error(0x0009010500000051ull, Code::kFolderScheme, "the certificate location is neither a file nor a store")
            .SetParameter("location", location->GetFullText());
    CertificateIterator out;
    // A PEM file, for example, fails the PFX test, is then opened as a certificate file and never
    // reaches the folder reader. Both errors are dropped on purpose, as they only mean "not mine".
    if (ImportPfxFile(*location, passwords, out).IsSuccess() && out)
        return out;
    if (OpenCertificateFile(*location, out).IsSuccess() && out)
        return out;
    return LoadCertificates(location);
}

std::unique_ptr<CertificateObject> OpenCertificateStore(const Uri* location)
{
    if (!location)
        throw Common::Error(0x0009010500000060ull, Code::kLocation, "no certificate location given");
    if (IsScheme(*location, "store")) {
        CertificateStore store(*location, true);
        return FindNamed(*location, store.EnumerateCertificates());
    }
    // No password source is passed, so a PFX file that needs a real password is not opened by the
    // import on this path.
    if (IsScheme(*location, "file"))
        return FindNamed(*location, EnumerateCertificatesAt(location, nullptr));
    throw Common::Error(0x0009010500000061ull, Code::kFileUnreadable, "Unsupported scheme")
        .SetParameter("location", location->GetFullText());
}

}  // namespace Network
