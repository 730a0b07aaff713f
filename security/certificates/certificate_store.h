#pragma once
// CertificateStore: a store of the system certificate store (platform/cert_store.h) seen
// as a certificate folder of `CertificateImpl` certificates, and as the iterator over its
// certificates; `WinCertFolders`, its folder iterator; and the holders of the file and the
// mapped view that a PFX import reads.
//
// Store locations: "store:///LM?My" is the local machine's store "My": the location's
// path is the folder code, its query the store name. A certificate's URI adds "#" and its
// thumbprint text. The folder codes, compared exactly (letter case counts):
//
//   CU current user            CS current service        LM local machine
//   LMGP local machine group policy  CUGP current user group policy
//   SVCS services              USRS users                LME local machine enterprise
//
// A store opened from a location must exist ("My", "Root" and "CA" always do). The
// iterator walks the store as it stands while it advances. Failures are thrown as
// Common::Error with the codes of network/ssl/certificate_object.h, the store's error
// number attached as the reason.
#include "network/ssl/certificate_object.h"
#include "platform/cert_store.h"
#include "platform/file_view.h"
#include "security/certificates/certificate_impl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The location flag of a folder code; throws 0x30002 for a code outside the table.
uint32_t StoreLocationFlag(const std::u16string& folderCode);

class CertificateStore : public Network::CertificateFolder, public Network::CertIterator<Network::CertificateObject> {
public:
    // Opens the system store the location names (its fragment is dropped): throws 0x30002
    // for an unknown folder code, 0x303e9 when the store cannot be opened or gives no name.
    CertificateStore(const Network::Uri& location, bool readOnly);
    // Takes over an open store; a store without localized name leaves the name empty.
    CertificateStore(Platform::CertStore::StoreHandle store, const Network::Uri& location, bool readOnly);
    ~CertificateStore() override;

    std::unique_ptr<Network::CertificateFolder> Clone() const override;
    // The store's localized name ("Personal" for "My").
    std::u16string GetName() const override { return m_name; }
    const Network::Uri& GetLocation() const override { return *m_location; }
    // Throws 0x30002 for a folder code outside the table; yields nothing.
    std::unique_ptr<Network::CertIterator<Network::CertificateFolder>> EnumerateFolders() const override;
    std::unique_ptr<Network::CertIterator<Network::CertificateObject>> EnumerateCertificates() const override;
    // Adds the certificate of the DER (the key and the file name are not used), replacing
    // one with the same thumbprint. Empty DER: null, nothing happens. Throws 0x303ed
    // "Unable to add certificate to read-only store", 0x303ec for bytes that are no
    // certificate, 0x303ed "Add certificate failed". The result has no location.
    std::unique_ptr<Network::CertificateObject> AddCertificate(const std::vector<uint8_t>& der,
                                                               const Network::KeyData* key,
                                                               const char16_t* fileName) override;
    // Removes the first certificate with the thumbprint; empty or unknown: nothing happens.
    // Throws 0x303ee "Unable to delete certificate from read-only store" and "Delete
    // certificate failed".
    void DeleteCertificate(const std::vector<uint8_t>& thumbprint) override;

    void Next() override;
    bool IsValid() const override { return m_currentContext != nullptr; }
    const Network::CertificateObject* Current() const override { return m_currentCertificate.get(); }
    Network::CertificateObject* Current() override { return m_currentCertificate.get(); }

    bool IsReadOnly() const { return m_readOnly; }

private:
    void TakeLocation(const Network::Uri& location);
    void Advance();

    std::unique_ptr<Network::Uri> m_location;
    std::u16string m_name;
    Platform::CertStore::StoreHandle m_store;
    Platform::CertStore::ContextHandle m_currentContext;
    std::unique_ptr<CertificateImpl> m_currentCertificate;
    std::u16string m_storeName;
    std::u16string m_folderCode;
    bool m_readOnly;
};

// The folder iterator of a store: stores hold no folders.
class WinCertFolders : public Network::CertIterator<Network::CertificateFolder> {
public:
    WinCertFolders(const std::u16string& name, uint32_t locationFlag) : m_name(name), m_locationFlag(locationFlag) {}
    void Next() override {}
    bool IsValid() const override { return m_position < m_folders.size(); }
    const Network::CertificateFolder* Current() const override { return nullptr; }
    Network::CertificateFolder* Current() override { return nullptr; }

    const std::u16string& Name() const { return m_name; }
    uint32_t LocationFlag() const { return m_locationFlag; }

private:
    std::vector<std::unique_ptr<Network::CertificateFolder>> m_folders;  // always empty
    size_t m_position = 0;
    std::u16string m_name;
    uint32_t m_locationFlag;
};

// What a PFX import holds open, released on every path.
class ObjectHolder {
public:
    virtual ~ObjectHolder() = default;
};

// Closes a file descriptor.
class HandleHolder : public ObjectHolder {
public:
    explicit HandleHolder(int fd) : m_fd(fd) {}
    ~HandleHolder() override;
    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Unmaps a view of a file.
class ViewOfFileHolder : public ObjectHolder {
public:
    Platform::FileView& View() { return m_view; }

private:
    Platform::FileView m_view;
};
