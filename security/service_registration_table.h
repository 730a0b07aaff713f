#pragma once
// ServiceRegistrationTable: which certificate belongs to which trusted service. A service
// is a target machine (GUID) and a service number; each registration keeps the SHA-1
// thumbprint of the certificate registered for it. The security manager (component 205)
// adds, removes and lists trusted services through it, and asks whether a thumbprint is
// still held by any registration before it adds a certificate to, or removes one from, the
// trusted-certificate folder.
//
// The table lives in memory and in one XML file, the ".sdb" file (docs/formats.md,
// "Service registration table"), rewritten whole after every change through a temporary
// file, so that a crash leaves the old table or the new one. Registrations are ordered by
// GUID (GuidLess), those of one GUID in the order added. The count of each thumbprint is
// rebuilt at every load and never stored.
//
// Every operation runs under the table's one lock, the file write included; any thread
// may call. Only Load reads the file; the others work on what is in memory.
#include "common/error.h"
#include "common/guid.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SecurityManagement {

struct ServiceRegistration {
    Common::GUID targetMachine;
    uint32_t targetService = 0;
    std::vector<uint8_t> certificateHash;
};

// A byte vector ordered byte by byte as unsigned values, a proper prefix first.
struct HashLess {
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const { return a < b; }
};

class ServiceRegistrationTable {
public:
    explicit ServiceRegistrationTable(const std::u16string& path);
    ServiceRegistrationTable(const ServiceRegistrationTable&) = delete;
    ServiceRegistrationTable& operator=(const ServiceRegistrationTable&) = delete;

    // Reads the file once; a second call after a success does nothing. A missing file is an
    // empty table. A file that cannot be read answers 0xCD0001 (text 763), a damaged
    // document 0xCD0003 (text 924), another root 0xCD0003 (text 925): the table then stays
    // empty and not loaded, and the next change replaces the file.
    Common::Error Load();
    // Adds the registration, or replaces the one of the same service, and saves. The
    // save's error is returned (0xCD0002, text 801); the change stays in memory.
    Common::Error Register(const ServiceRegistration& registration);
    // Removes the service's registration and saves; no error and no save when it is absent.
    Common::Error Unregister(const Common::GUID& targetMachine, uint32_t targetService);
    bool Find(const Common::GUID& targetMachine, uint32_t targetService, ServiceRegistration& registration);
    // Whether some registration holds the thumbprint; false for no bytes.
    bool IsHashInUse(const std::vector<uint8_t>& hash);
    // Appends every registration, in table order.
    void List(std::vector<ServiceRegistration>& registrations);

    const std::u16string& Path() const { return m_path; }

private:
    typedef std::multimap<Common::GUID, ServiceRegistration, Common::GuidLessOrder> Registrations;

    Registrations::iterator FindLocked(const Common::GUID& targetMachine, uint32_t targetService);
    Common::Error ReadFile();
    Common::Error Save();

    std::mutex m_lock;
    const std::u16string m_path;
    bool m_loaded = false;
    Registrations m_registrations;
    std::map<std::vector<uint8_t>, int32_t, HashLess> m_hashUse;
};

}  // namespace SecurityManagement
