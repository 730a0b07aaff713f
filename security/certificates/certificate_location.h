#pragma once
// The entry points that turn a certificate location into a folder, an iterator or one
// certificate: "store" locations name a store of the system certificate store
// (certificate_store.h), "file" locations a PFX file, a certificate file or a folder of
// PEM files (certificate_file_store.h).
//
// A "file" location is read by the first reader that takes it: the PFX import (no
// password, the empty one, then the password source's), the certificate-file reader (DER,
// PEM and PKCS #7; a PEM key block comes with its certificate), then the PEM folder reader.
// Failures are thrown as Common::Error with the codes of network/ssl/certificate_object.h,
// except that ImportPfxFile and OpenCertificateFile return theirs, so that the next reader
// can be tried.
#include "network/ssl/certificate_object.h"

#include "common/error.h"

#include <memory>
#include <string>

namespace Network {

// Where the password of a protected PFX file comes from, asked only when the file opens
// neither without password nor with the empty one.
class PasswordSource {
public:
    virtual ~PasswordSource() = default;
    // False when it has none to give.
    virtual bool GetPassword(std::u16string& password) = 0;
};

// A folder: "store" a store with the read-only flag (the store must exist); "file" a PEM
// folder with both flags. Throws 0x30406 without location, 0x303f8 for another scheme.
std::unique_ptr<CertificateFolder> OpenCertificateFolder(const Uri* location, bool createIfMissing, bool readOnly);

// The certificates at a location: a store's, read-only, or a file's by the first reader
// that takes it. Throws 0x30406 without location, 0x303f8 for another scheme, and the
// PEM folder reader's errors.
std::unique_ptr<CertIterator<CertificateObject>> EnumerateCertificatesAt(const Uri* location,
                                                                         PasswordSource* passwords);

// The one certificate a location names: without fragment the first one there, otherwise
// the first whose URI is the location's full text. Throws 0x30406 without location,
// 0x303f3 when nothing is found, 0x303eb "Unsupported scheme" for another scheme.
std::unique_ptr<CertificateObject> OpenCertificateStore(const Uri* location);

}  // namespace Network

// The certificates of a PFX file at a "file" location, as a read-only store: 0x303e9 (the
// store's error number as its reason) when the file cannot be read, is no PFX structure or
// opens with none of the passwords.
Common::Error ImportPfxFile(const Network::Uri& location, Network::PasswordSource* passwords,
                            std::unique_ptr<Network::CertIterator<Network::CertificateObject>>& out);

// The certificates of a DER, PEM or PKCS #7 file at a "file" location, as a read-only
// store: 0x303e9 when the file cannot be read or holds none.
Common::Error OpenCertificateFile(const Network::Uri& location,
                                  std::unique_ptr<Network::CertIterator<Network::CertificateObject>>& out);
