#pragma once
// Network::CertificateFileStore: the certificate folder of "file" locations, a directory
// tree (or one file) of PEM files holding certificates and, beside them, their private keys
// (docs/formats.md, "Certificate files").
//
// A location's path is absolute: "file:///STATE/trust/" names the folder /STATE/trust/
// (and "file:///C:/x/" the Windows form of one); nothing resolves against the current
// directory. The folder reads every certificate below its location when it is made, and is
// itself an iterator over them. Every file below the directory, at any depth, is read
// whatever its name, but for the temporary files of writers; links to folders are not
// followed. A location that names one file and carries a fragment (a certificate's URI)
// selects the certificates of that file whose thumbprint text (40 upper-case hexadecimal
// digits) the fragment begins with.
//
// Adding writes one new file: the private key as an unencrypted PEM block (when given)
// followed by the certificate, through a temporary file of mode 0600 that is flushed and
// renamed over the name, so that a crash leaves the old file or the new one. Deleting
// removes the files that hold a certificate of the given full thumbprint.
//
// The read-only flag is carried to copies; adding and deleting do not consult it. Failures
// are thrown as Common::Error with the codes of certificate_object.h.
#include "fs/i_dir.h"
#include "network/ssl/certificate_object.h"
#include "network/ssl/certificate_object_impl.h"

#include <memory>
#include <string>
#include <vector>

namespace Network {

class CertificateFileStore : public CertificateFolder, public CertIterator<CertificateObject> {
public:
    // Reads the certificates at the location. A missing directory is made with its parents
    // (mode 0700) when `createIfMissing`; otherwise it is error 0x303f9, and a directory
    // that cannot be made 0x303fa.
    CertificateFileStore(const Uri& location, bool createIfMissing, bool readOnly);
    ~CertificateFileStore() override;

    std::unique_ptr<CertificateFolder> Clone() const override;
    // The location's full text.
    std::u16string GetName() const override;
    const Uri& GetLocation() const override { return *m_location; }
    // Yields nothing.
    std::unique_ptr<CertIterator<CertificateFolder>> EnumerateFolders() const override;
    // A new folder over the same location: the certificates as they stand now.
    std::unique_ptr<CertIterator<CertificateObject>> EnumerateCertificates() const override;
    // Writes "<thumbprint text>.pem", or `fileName` (a plain name, no separators), into the
    // folder's directory: the location's path up to its last separator. Throws 0x303ec for
    // bytes that are no certificate, 0x303fc for a key kind other than 1 to 5, 0x30406 for
    // a name or directory that cannot be used or a file that cannot be made, 0x307d1 and
    // 0x307d2 when the certificate or the key cannot be written; no file is left behind
    // then. The result's URI is "file://" + the new file's path + "#" + the thumbprint text.
    std::unique_ptr<CertificateObject> AddCertificate(const std::vector<uint8_t>& der, const KeyData* key,
                                                      const char16_t* fileName) override;
    // Removes every file at the location holding a certificate whose thumbprint is these 20
    // bytes (a file goes whole, with what else it holds). Other lengths remove nothing.
    void DeleteCertificate(const std::vector<uint8_t>& thumbprint) override;

    void Next() override { m_certificates->Next(); }
    bool IsValid() const override { return m_certificates->IsValid(); }
    const CertificateObject* Current() const override { return m_certificates->Current(); }
    CertificateObject* Current() override { return m_certificates->Current(); }

    bool IsReadOnly() const { return m_readOnly; }

private:
    std::unique_ptr<Uri> m_location;
    std::unique_ptr<CertIteratorImpl> m_certificates;
    bool m_createIfMissing;
    bool m_readOnly;
};

// Writes one file of the folder's form at `path` (a Linux path whose folder exists): the key
// when given, then the certificate, through a temporary file of mode 0600 renamed over the
// name. Nothing else in the folder is read, so a file there that does not parse stands in
// no one's way. Throws as AddCertificate does.
void WriteCertificateFile(const std::string& path, const std::vector<uint8_t>& der, const KeyData* key);

}  // namespace Network

// The folder iterator of a file folder: it yields no folders.
class CertificateFileFolderIterator : public Network::CertIterator<Network::CertificateFolder> {
public:
    CertificateFileFolderIterator(const Network::Uri& location, bool readOnly);
    void Next() override {}
    bool IsValid() const override { return false; }
    const Network::CertificateFolder* Current() const override { return nullptr; }
    Network::CertificateFolder* Current() override { return nullptr; }

    const Network::Uri& Location() const { return *m_location; }
    bool IsReadOnly() const { return m_readOnly; }

private:
    std::unique_ptr<Network::Uri> m_location;
    bool m_readOnly;
};

// Every certificate at a "file" location, in the order read (directories depth first, in
// the order the file layer lists them). Throws 0x303e9 for a null location, 0x30406 for
// another scheme or a path that is not absolute, and the readers' errors.
std::unique_ptr<CertIteratorImpl> LoadCertificates(const Network::Uri* location);

// The file-system path a "file" location names (LocationToFilePath); only an absolute path
// serves. Throws 0x30406 otherwise.
std::u16string CertificateLocationPath(const Network::Uri& location);

// Appends the certificates of every file below `directory`. A directory that fails to open
// throws 0x30406; a file that cannot be opened is passed over.
void CollectCertificates(i_dir* directory, std::vector<std::unique_ptr<Network::CertificateObject>>& out);

// Appends the certificates of one PEM file, each with `location` (whose fragment, when it
// has one, selects them by thumbprint text). Throws 0x303eb when the file cannot be read
// through OpenSSL and 0x303e9 for a damaged PEM block.
void ReadCertificatesFromFile(ro_file& file, const Network::Uri& location,
                              std::vector<std::unique_ptr<Network::CertificateObject>>& out);
