#include "security/certificates/certificate_file_store.h"

#include "fs/file_system.h"
#include "network/ssl/crypto_error.h"
#include "network/ssl/openssl_objects.h"
#include "network/ssl/stream_bio.h"
#include "serialization/db/store_files.h"

#include "common/text.h"
#include "platform/path_map.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

namespace Code = Network::CertificateError;

Common::Error Failure(uint64_t site, uint32_t code, const char* text)
{
    return Common::Error(site, code, text);
}

// An error of ours with what OpenSSL's queue holds as its reason.
Common::Error FailureWithQueue(uint64_t site, uint32_t code, const char* text)
{
    Common::Error e(site, code, text);
    if (ERR_peek_error() != 0)
        e.SetCause(Network::AppendOpenSslErrors(Common::Error()));
    return e;
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The file-system path of a "file" location; only absolute paths serve.
std::u16string PathOf(const Network::Uri& location)
{
    std::u16string path;
    Common::Error e = Network::LocationToFilePath(location, path);
    if (e.IsFailure())
        throw Failure(0x0009010200000001ull, Code::kLocation, "the location names no file").SetCause(e);
    Platform::PathMap::Anchor anchor;
    if (path.empty() || Platform::PathMap::ParseAnchor(Common::WideToUtf8(path), anchor) != 0 ||
        anchor.kind == Platform::PathMap::AnchorKind::kRelative)
        throw Failure(0x0009010200000002ull, Code::kLocation, "the location's path is not absolute")
            .SetParameter("path", path);
    return path;
}

// The location text of a file-system path: "file://" and the path with its leading "/".
std::u16string LocationTextOf(const std::u16string& path)
{
    return (!path.empty() && path[0] == u'/') ? u"file://" + path : u"file:///" + path;
}

// A name that can stand in a location: "#" and "?" would end its path.
bool FitsLocation(const std::u16string& name)
{
    return name.find_first_of(u"#?") == std::u16string::npos;
}

// The Linux folder and name of a file path, as the platform maps it.
void SplitLinuxPath(const std::u16string& path, std::string& folder, std::string& name)
{
    std::string mapped;
    if (Platform::PathMap::Resolve(Common::WideToUtf8(path), "/", mapped) != 0)
        throw Failure(0x0009010200000003ull, Code::kLocation, "the path cannot be used").SetParameter("path", path);
    size_t slash = mapped.rfind('/');
    folder = slash == 0 ? "/" : mapped.substr(0, slash);
    name = mapped.substr(slash + 1);
}

bool ThumbprintTextMatches(const std::u16string& fragment, const std::string& thumbprintText)
{
    if (fragment.size() < thumbprintText.size())
        return false;
    for (size_t i = 0; i < thumbprintText.size(); ++i)
        if (fragment[i] != static_cast<unsigned char>(thumbprintText[i]))
            return false;
    return true;
}

int NoPassword(char*, int, int, void*) { return 0; }

struct InfoStackFree {
    void operator()(STACK_OF(X509_INFO)* s) const { sk_X509_INFO_pop_free(s, X509_INFO_free); }
};

// The directory a folder writes into: the location's own directory when it names one,
// otherwise the path up to its last separator.
std::u16string TargetDirectory(const std::u16string& path)
{
    std::unique_ptr<i_dir> current = OpenCurrentDirectory();
    i_dir::dir_ptr named = current->OpenDir(path);
    if (named && named->Exists())
        return IsSeparator(path.back()) ? path : path + u"/";
    size_t last = path.find_last_of(u'\\');
    if (last == std::u16string::npos)
        last = path.find_last_of(u'/');
    return last == std::u16string::npos ? path : path.substr(0, last + 1);
}

void CheckFileName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u".." ||
        name.find_first_of(std::u16string(u"/\\:\0", 4)) != std::u16string::npos || !FitsLocation(name))
        throw Failure(0x0009010200000004ull, Code::kLocation, "the file name is not a plain name")
            .SetParameter("name", name);
}

// The PEM text of a file: the key block (when there is a key), then the certificate block.
// Held in secure memory, which the library wipes when it is freed.
Network::BioPtr PemText(X509* certificate, EVP_PKEY* key)
{
    Network::BioPtr pem(BIO_new(BIO_s_secmem()));
    if (!pem)
        throw FailureWithQueue(0x0009010200000005ull, Code::kCertificateWrite, "no memory for the certificate file");
    if (key && PEM_write_bio_PrivateKey(pem.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw FailureWithQueue(0x0009010200000006ull, Code::kKeyWrite, "the private key cannot be written");
    if (PEM_write_bio_X509(pem.get(), certificate) != 1)
        throw FailureWithQueue(0x0009010200000007ull, Code::kCertificateWrite, "the certificate cannot be written");
    return pem;
}

// The key as the library takes it; none without one.
Network::EvpKeyPtr KeyOf(const Network::KeyData* key)
{
    Network::EvpKeyPtr privateKey;
    if (!key)
        return privateKey;
    std::vector<uint8_t> blob;
    key->Serialize(blob);
    privateKey = Network::DecodePrivateKey(blob.data(), blob.size());
    OPENSSL_cleanse(blob.data(), blob.size());
    if (!privateKey)
        throw FailureWithQueue(0x0009010200000051ull, Code::kKeyWrite, "the private key cannot be read");
    return privateKey;
}

void WriteWhole(const std::u16string& path, BIO* pem)
{
    std::string folder, name;
    SplitLinuxPath(path, folder, name);
    char* data = nullptr;
    long size = BIO_get_mem_data(pem, &data);
    try {
        DB::Detail::WriteFileAtomically(folder, name, data, size > 0 ? static_cast<size_t>(size) : 0);
    } catch (const Common::Error& e) {
        std::u16string call;
        bool opening = e.GetStringParameter("call", call) && call == u"open";
        throw Failure(0x0009010200000008ull, opening ? Code::kLocation : Code::kCertificateWrite,
                      opening ? "the certificate file cannot be made" : "the certificate file cannot be written")
            .SetParameter("path", path)
            .SetCause(e);
    }
}

void RemoveFile(const std::u16string& path)
{
    std::string folder, name;
    SplitLinuxPath(path, folder, name);
    try {
        DB::Detail::RemoveFileDurably(folder, name);
    } catch (const Common::Error& e) {
        throw Failure(0x0009010200000009ull, Code::kStoreDelete, "the certificate file cannot be removed")
            .SetParameter("path", path)
            .SetCause(e);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading

void ReadCertificatesFromFile(ro_file& file, const Network::Uri& location,
                              std::vector<std::unique_ptr<Network::CertificateObject>>& out)
{
    Network::BioPtr bio = Network::CreateFileBio(file);
    if (!bio)
        throw FailureWithQueue(0x0009010200000010ull, Code::kFileUnreadable, "the certificate file cannot be read")
            .SetParameter("path", file.GetPath());
    std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> records(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, NoPassword, nullptr));
    if (!records)
        throw FailureWithQueue(0x0009010200000011ull, Code::kCannotOpen, "the certificate file holds a damaged block")
            .SetParameter("path", file.GetPath());
    const std::u16string& fragment = location.GetFragment();
    for (int i = 0; i < sk_X509_INFO_num(records.get()); ++i) {
        X509_INFO* record = sk_X509_INFO_value(records.get(), i);
        if (!record || !record->x509)
            continue;
        if (!fragment.empty()) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            if (X509_digest(record->x509, EVP_sha1(), md, &n) != 1)
                continue;
            std::vector<uint8_t> thumbprint(md, md + n);
            if (!ThumbprintTextMatches(fragment, Network::ToHexText(thumbprint)))
                continue;
        }
        Network::X509Ptr copy(X509_dup(record->x509));
        if (!copy)
            throw FailureWithQueue(0x0009010200000012ull, Code::kCopy, "a certificate of the file cannot be copied");
        Network::EvpKeyPtr key;
        if (record->x_pkey && record->x_pkey->dec_pkey)
            key = Network::CopyPrivateKey(record->x_pkey->dec_pkey);
        out.emplace_back(new Network::CertificateObjectImpl(std::move(copy), std::move(key), &location, 0));
    }
    ERR_clear_error();
}

std::u16string CertificateLocationPath(const Network::Uri& location)
{
    return PathOf(location);
}

void CollectCertificates(i_dir* directory, std::vector<std::unique_ptr<Network::CertificateObject>>& out)
{
    if (!directory || directory->HasError())
        throw Failure(0x0009010200000020ull, Code::kLocation, "a certificate directory cannot be opened");
    i_dir::iterator_ptr entry = directory->List();
    if (!entry)
        throw Failure(0x0009010200000021ull, Code::kLocation, "a certificate directory cannot be listed")
            .SetParameter("path", directory->GetPathText())
            .SetCause(directory->GetError());
    const std::u16string folder = directory->GetPathText();
    for (; !entry->HasError(); entry->Next()) {
        const char16_t* name = entry->GetName();
        if (!name)
            continue;
        switch (entry->GetType()) {
        case FILE_DIRECTORY:
        case FILE_JUNCTION: {
            i_dir::dir_ptr sub = directory->OpenDirAt(entry.get());
            if (!sub)
                throw Failure(0x0009010200000022ull, Code::kLocation, "a certificate directory cannot be opened")
                    .SetParameter("path", folder + name)
                    .SetCause(directory->GetError());
            CollectCertificates(sub.get(), out);
            break;
        }
        case FILE_REGULAR:
        case FILE_SYMBOLIC_LINK: {
            const std::u16string fileName = name;
            if (DB::Detail::IsTemporaryName(Common::WideToUtf8(fileName)) || !FitsLocation(fileName))
                break;
            i_dir::file_ptr file = directory->OpenFileAt(entry.get(), i_dir::OPEN_READ);
            if (!file || file->HasError())
                break;
            std::unique_ptr<Network::Uri> location = Network::Uri::Create(LocationTextOf(folder + fileName));
            ReadCertificatesFromFile(*file, *location, out);
            break;
        }
        default:
            // Links to folders (which may loop), devices, pipes and sockets are no certificate files.
            break;
        }
    }
    if (!entry->AtEnd())
        throw Failure(0x0009010200000023ull, Code::kLocation, "a certificate directory cannot be listed")
            .SetParameter("path", folder)
            .SetCause(entry->GetError());
}

std::unique_ptr<CertIteratorImpl> LoadCertificates(const Network::Uri* location)
{
    if (!location)
        throw Failure(0x0009010200000030ull, Code::kCannotOpen, "no certificate location given");
    if (!Common::Text::EqualsAsciiNoCase(location->GetScheme(), "file"))
        throw Failure(0x0009010200000031ull, Code::kLocation, "the certificate location is not a file location")
            .SetParameter("location", location->GetFullText());
    const std::u16string path = PathOf(*location);
    std::vector<std::unique_ptr<Network::CertificateObject>> certificates;
    std::unique_ptr<i_dir> current = OpenCurrentDirectory();
    const char16_t* rest = path.c_str();
    i_dir::dir_ptr deepest = current->OpenPath(rest);
    if (deepest && *rest == 0) {
        CollectCertificates(deepest.get(), certificates);
    } else if (deepest) {
        i_dir::iterator_ptr entry = deepest->Stat(rest);
        if (entry && !entry->HasError()) {
            file_type type = entry->GetType();
            if (type == FILE_DIRECTORY || type == FILE_JUNCTION || type == FILE_DIRECTORY_SYMBOLIC_LINK) {
                CollectCertificates(deepest->OpenDirAt(entry.get()).get(), certificates);
            } else if (type == FILE_REGULAR || type == FILE_SYMBOLIC_LINK) {
                i_dir::file_ptr file = deepest->OpenFileAt(entry.get(), i_dir::OPEN_READ);
                if (file && !file->HasError())
                    ReadCertificatesFromFile(*file, *location, certificates);
            }
        }
    }
    return std::unique_ptr<CertIteratorImpl>(new CertIteratorImpl(std::move(certificates)));
}

// ---------------------------------------------------------------------------------------
// The folder

namespace Network {

CertificateFileStore::CertificateFileStore(const Uri& location, bool createIfMissing, bool readOnly)
    : m_location(location.Clone()), m_createIfMissing(createIfMissing), m_readOnly(readOnly)
{
    if (!Common::Text::EqualsAsciiNoCase(m_location->GetScheme(), "file"))
        throw Failure(0x0009010200000040ull, Code::kLocation, "the certificate location is not a file location")
            .SetParameter("location", m_location->GetFullText());
    const std::u16string path = PathOf(*m_location);
    std::unique_ptr<i_dir> current = OpenCurrentDirectory();
    i_dir::dir_ptr directory = current->OpenDir(path);
    bool present = directory && directory->Exists();
    if (!present) {
        // A location may name one file.
        const char16_t* name = path.c_str();
        i_dir::dir_ptr container = current->OpenContainingDir(name);
        i_dir::iterator_ptr entry = container && *name ? container->Stat(name) : nullptr;
        present = entry && !entry->HasError();
    }
    if (!present) {
        if (!createIfMissing)
            throw Failure(0x0009010200000041ull, Code::kFolderMissing, "the certificate folder does not exist")
                .SetParameter("path", path);
        i_dir::dir_ptr made = current->CreateDir(path);
        if (!made || !made->Exists())
            throw Failure(0x0009010200000042ull, Code::kFolderCreate, "the certificate folder cannot be made")
                .SetParameter("path", path)
                .SetCause(current->GetError());
    }
    m_certificates = LoadCertificates(m_location.get());
}

CertificateFileStore::~CertificateFileStore() = default;

std::unique_ptr<CertificateFolder> CertificateFileStore::Clone() const
{
    return std::unique_ptr<CertificateFolder>(new CertificateFileStore(*m_location, m_createIfMissing, m_readOnly));
}

std::u16string CertificateFileStore::GetName() const
{
    return m_location->GetFullText();
}

std::unique_ptr<CertIterator<CertificateFolder>> CertificateFileStore::EnumerateFolders() const
{
    return std::unique_ptr<CertIterator<CertificateFolder>>(new CertificateFileFolderIterator(*m_location, m_readOnly));
}

std::unique_ptr<CertIterator<CertificateObject>> CertificateFileStore::EnumerateCertificates() const
{
    return std::unique_ptr<CertIterator<CertificateObject>>(
        new CertificateFileStore(*m_location, m_createIfMissing, m_readOnly));
}

std::unique_ptr<CertificateObject> CertificateFileStore::AddCertificate(const std::vector<uint8_t>& der,
                                                                        const KeyData* key, const char16_t* fileName)
{
    X509Ptr certificate = DecodeCertificate(der.data(), der.size());
    if (!certificate)
        throw FailureWithQueue(0x0009010200000050ull, Code::kNotACertificate, "the bytes are not a certificate");
    std::vector<uint8_t> thumbprint;
    CertificateObjectImpl(ShareX509(certificate.get()), nullptr, nullptr, 0).GetHash(thumbprint);

    std::u16string name = fileName ? std::u16string(fileName) : Common::WidenAscii(ToHexText(thumbprint)) + u".pem";
    CheckFileName(name);
    const std::u16string path = TargetDirectory(PathOf(*m_location)) + name;

    EvpKeyPtr privateKey = KeyOf(key);
    // Everything is made before the file is touched: a failure leaves no file behind.
    BioPtr pem = PemText(certificate.get(), privateKey.get());
    std::unique_ptr<Uri> location = Uri::Create(LocationTextOf(path));
    WriteWhole(path, pem.get());
    return std::unique_ptr<CertificateObject>(
        new CertificateObjectImpl(std::move(certificate), std::move(privateKey), location.get(), 0));
}

void CertificateFileStore::DeleteCertificate(const std::vector<uint8_t>& thumbprint)
{
    // Only a whole thumbprint names a certificate: a short or damaged one removes nothing.
    if (thumbprint.size() != kThumbprintSize)
        return;
    std::unique_ptr<CertIteratorImpl> all = LoadCertificates(m_location.get());
    for (; all->IsValid(); all->Next()) {
        std::vector<uint8_t> hash;
        all->Current()->GetHash(hash);
        if (hash != thumbprint)
            continue;
        std::unique_ptr<Uri> location = Uri::Create(all->Current()->GetUri());
        RemoveFile(PathOf(*location));
    }
}

void WriteCertificateFile(const std::string& path, const std::vector<uint8_t>& der, const KeyData* key)
{
    X509Ptr certificate = DecodeCertificate(der.data(), der.size());
    if (!certificate)
        throw FailureWithQueue(0x0009010200000052ull, Code::kNotACertificate, "the bytes are not a certificate");
    EvpKeyPtr privateKey = KeyOf(key);
    BioPtr pem = PemText(certificate.get(), privateKey.get());
    WriteWhole(Common::Utf8ToWide(path), pem.get());
}

}  // namespace Network

CertificateFileFolderIterator::CertificateFileFolderIterator(const Network::Uri& location, bool readOnly)
    : m_location(location.Clone()), m_readOnly(readOnly)
{
}
