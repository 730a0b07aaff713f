/*
 * Presents one certificate store both as a folder and as an iterator over its certificates. An
 * object holds a store handle and a cursor; both constructors place the cursor on the first
 * certificate, and Next moves it until the context is empty. Clone and EnumerateCertificates make
 * a new object on the same store with a cursor of its own, so walking one does not move the other.
 * Adding and deleting go straight to the store and are refused when the object is read-only.
 */
#include "security/certificates/certificate_store.h"

#include "common/text.h"
#include "platform/file.h"

namespace {

namespace Code = Network::CertificateError;
namespace Store = Platform::CertStore;

struct FolderCode {
    const char16_t* code;
    uint32_t flag;
};
const FolderCode kFolderCodes[] = {
    {u"CU", Store::kLocationCurrentUser},
    {u"CS", Store::kLocationCurrentService},
    {u"LM", Store::kLocationLocalMachine},
    {u"LMGP", Store::kLocationLocalMachineGroupPolicy},
    {u"CUGP", Store::kLocationCurrentUserGroupPolicy},
    {u"SVCS", Store::kLocationServices},
    {u"USRS", Store::kLocationUsers},
    {u"LME", Store::kLocationLocalMachineEnterprise},
};

Common::Error StoreFailure(uint64_t site, uint32_t code, const char* text, uint32_t storeError)
{
    Common::Error e(site, code, text);
    AttachStoreError(e, storeError);
    return e;
}

}  // namespace

uint32_t StoreLocationFlag(const std::u16string& folderCode)
{
    // Compares whole codes and respects case: "LM" does not match the row "LMGP", and "lm" is
    // unknown and throws.
    for (const FolderCode& f : kFolderCodes)
        if (folderCode == f.code)
            return f.flag;
    throw Common::Error(0x0009010400000001ull, Code::kTimeText, "unknown certificate store folder code")
        .SetParameter("code", folderCode);
}

// Keeps its own copy, as the caller's location may go first. The fragment is dropped because it
// names a single certificate, while m_location stands for the whole store. A path of "LM" with the
// query "Root" gives the folder code LM and the store name Root.
void CertificateStore::TakeLocation(const Network::Uri& location)
{
    m_location = location.Clone();
    m_location->DropFragment();
    m_storeName = m_location->GetQuery();
    m_folderCode = m_location->GetPath();
}

CertificateStore::CertificateStore(const Network::Uri& location, bool readOnly) : m_readOnly(readOnly)
{
    TakeLocation(location);
    // Needs the folder code that TakeLocation has just set. An unknown code throws here, before
    // any store is opened.
    const uint32_t flag = StoreLocationFlag(m_folderCode);
    uint32_t flags = flag | Store::kOpenExisting | Store::kSetLocalizedName | (readOnly ? static_cast<uint32_t>(Store::kReadOnly) : 0u);
    uint32_t err = Store::OpenSystemStore(Common::WideToUtf8(m_storeName), flags, m_store);
    if (err != 0)
        throw StoreFailure(0x0009010400000010ull, Code::kCannotOpen, "the certificate store cannot be opened", err)
            .SetParameter("location", m_location->GetFullText());
    std::string name;
    err = Store::GetLocalizedName(m_store, name);
    if (err != 0)
        throw StoreFailure(0x0009010400000011ull, Code::kCannotOpen, "the certificate store has no name", err)
            .SetParameter("location", m_location->GetFullText());
    m_name = Common::Utf8ToWide(name);
    Advance();
}

// Wraps a store that is already open, as the file readers and Clone do. The folder code is not
// looked up, so a file's path is accepted as it is, and a store without a localized name just
// leaves m_name empty, where the other constructor throws.
CertificateStore::CertificateStore(Platform::CertStore::StoreHandle store, const Network::Uri& location,
                                   bool readOnly)
    : m_store(std::move(store)), m_readOnly(readOnly)
{
    TakeLocation(location);
    std::string name;
    if (Store::GetLocalizedName(m_store, name) == 0)
        m_name = Common::Utf8ToWide(name);
    Advance();
}

CertificateStore::~CertificateStore() = default;

void CertificateStore::Advance()
{
    // The certificate goes first, since it was made from the context that the next line replaces.
    m_currentCertificate.reset();
    // Passing the previous context yields the one after it; an empty context yields the first,
    // which is how the constructors start.
    m_currentContext = Store::EnumCertificates(m_store, m_currentContext);
    if (m_currentContext)
        m_currentCertificate.reset(new CertificateImpl(m_currentContext, m_location.get()));
}

void CertificateStore::Next()
{
    // Without this test, a call past the end would hand over the empty context and start again at
    // the first certificate.
    if (m_currentContext)
        Advance();
}

std::unique_ptr<Network::CertificateFolder> CertificateStore::Clone() const
{
    // The copy begins at the first certificate, not at this object's current position.
    return std::unique_ptr<Network::CertificateFolder>(new CertificateStore(m_store, *m_location, m_readOnly));
}

std::unique_ptr<Network::CertIterator<Network::CertificateFolder>> CertificateStore::EnumerateFolders() const
{
    // Looks the folder code up again, so this throws for an object whose path is not one of the
    // codes in the table.
    return std::unique_ptr<Network::CertIterator<Network::CertificateFolder>>(
        new WinCertFolders(m_name, StoreLocationFlag(m_folderCode)));
}

std::unique_ptr<Network::CertIterator<Network::CertificateObject>> CertificateStore::EnumerateCertificates() const
{
    return std::unique_ptr<Network::CertIterator<Network::CertificateObject>>(
        new CertificateStore(m_store, *m_location, m_readOnly));
}

// The key and the name are ignored; only the certificate is stored. Empty input gives null even on
// a read-only store, because it is tested first.
std::unique_ptr<Network::CertificateObject> CertificateStore::AddCertificate(const std::vector<uint8_t>& der,
                                                                             const Network::KeyData*, const char16_t*)
{
    if (der.empty())
        return nullptr;
    if (m_readOnly)
        throw Common::Error(0x0009010400000020ull, Code::kStoreAdd, "Unable to add certificate to read-only store");
    Store::ContextHandle context;
    // Parsing comes before the store is touched, so bytes that are no certificate change nothing
    // and get their own error code.
    uint32_t err = Store::CreateCertificate(Store::kX509Encoding, der.data(), der.size(), context);
    if (err != 0)
        throw Common::Error(0x0009010400000021ull, Code::kNotACertificate, "the bytes are not a certificate");
    Store::ContextHandle stored;
    // A certificate already there is replaced, so adding it twice is no error. `stored` receives
    // the store's own entry, and the returned object is built on that, not on the parsed input.
    err = Store::AddCertificate(m_store, context, Store::kAddReplaceExisting, &stored);
    if (err != 0)
        throw StoreFailure(0x0009010400000022ull, Code::kStoreAdd, "Add certificate failed", err)
            .SetParameter("location", m_location->GetFullText());
    return std::unique_ptr<Network::CertificateObject>(new CertificateImpl(stored, nullptr));
}

void CertificateStore::DeleteCertificate(const std::vector<uint8_t>& thumbprint)
{
    if (thumbprint.empty())
        return;
    if (m_readOnly)
        throw Common::Error(0x0009010400000030ull, Code::kStoreDelete,
                            "Unable to delete certificate from read-only store");
    Store::ContextHandle found;
    // A thumbprint that is not found is no error: deleting the same certificate twice succeeds
    // both times.
    if (Store::FindBySha1(m_store, thumbprint.data(), thumbprint.size(), found) != 0)
        return;
    uint32_t err = Store::DeleteCertificate(found);
    if (err != 0)
        throw StoreFailure(0x0009010400000031ull, Code::kStoreDelete, "Delete certificate failed", err)
            .SetParameter("location", m_location->GetFullText());
}

HandleHolder::~HandleHolder()
{
    // 0 is a valid descriptor, so only negative values mean that there is nothing to close.
    if (m_fd >= 0)
        Platform::CloseFile(m_fd);
}
