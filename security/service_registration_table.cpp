#include "security/service_registration_table.h"

#include "security/trust_table_file.h"

#include "common/base64.h"
#include "common/xml/xml_parser.h"

#include <memory>

namespace SecurityManagement {

namespace {

const char kRoot[] = "RegistrationTable";
const char kItem[] = "RegistrationItem";
const char kTargetService[] = "TargetService";
const char kTargetMachine[] = "TargetMachine";
const char kHashSize[] = "CertificateHashSize";
const char kHash[] = "CertificateHash";

// The hash of an item: the Base64 text decoded as far as it goes, then cut or filled with
// zero bytes to the size the item states. An empty text is no hash whatever the size.
std::vector<uint8_t> ReadItemHash(const std::string& text, uint64_t size)
{
    std::vector<uint8_t> hash;
    if (text.empty())
        return hash;
    hash.assign(Common::Base64DecodedBound(text.size()), 0);
    if (!hash.empty() && !Common::Base64Decode(hash.data(), text.data(), text.data() + text.size())) {
        // What a failed decode wrote is unspecified: keep nothing of it.
        std::fill(hash.begin(), hash.end(), 0);
    }
    // Sizes beyond any thumbprint are a damaged item, not a request for memory.
    const uint64_t kMaxHash = 1024;
    hash.resize(static_cast<size_t>(size < kMaxHash ? size : kMaxHash), 0);
    return hash;
}

}  // namespace

ServiceRegistrationTable::ServiceRegistrationTable(const std::u16string& path) : m_path(path) {}

Common::Error ServiceRegistrationTable::Load()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_loaded)
        return Common::Error();
    Common::Error e = ReadFile();
    if (e.IsSuccess())
        m_loaded = true;
    return e;
}

Common::Error ServiceRegistrationTable::ReadFile()
{
    std::unique_ptr<xml_parser::tag> document;
    try {
        if (!Detail::ReadTableDocument(m_path, kRoot, document))
            return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
    for (const auto& child : document->children()) {
        if (child->name() != kItem)
            continue;
        ServiceRegistration r;
        r.targetService = static_cast<uint32_t>(child->get_int_attribute(kTargetService, 0));
        Common::Guid::Parse(r.targetMachine, child->get_attribute(kTargetMachine));
        r.certificateHash = ReadItemHash(child->get_attribute(kHash), child->get_int_attribute(kHashSize, 0));
        ++m_hashUse[r.certificateHash];
        m_registrations.insert(std::make_pair(r.targetMachine, r));
    }
    return Common::Error();
}

ServiceRegistrationTable::Registrations::iterator ServiceRegistrationTable::FindLocked(const Common::GUID& targetMachine,
                                                                                       uint32_t targetService)
{
    auto range = m_registrations.equal_range(targetMachine);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.targetService == targetService)
            return it;
    return m_registrations.end();
}

Common::Error ServiceRegistrationTable::Register(const ServiceRegistration& registration)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = FindLocked(registration.targetMachine, registration.targetService);
    if (found == m_registrations.end()) {
        ++m_hashUse[registration.certificateHash];
        m_registrations.insert(std::make_pair(registration.targetMachine, registration));
    } else {
        if (found->second.certificateHash != registration.certificateHash) {
            --m_hashUse[found->second.certificateHash];
            ++m_hashUse[registration.certificateHash];
        }
        found->second = registration;
    }
    return Save();
}

Common::Error ServiceRegistrationTable::Unregister(const Common::GUID& targetMachine, uint32_t targetService)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = FindLocked(targetMachine, targetService);
    if (found == m_registrations.end())
        return Common::Error();
    --m_hashUse[found->second.certificateHash];
    m_registrations.erase(found);
    return Save();
}

bool ServiceRegistrationTable::Find(const Common::GUID& targetMachine, uint32_t targetService,
                                    ServiceRegistration& registration)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = FindLocked(targetMachine, targetService);
    if (found == m_registrations.end())
        return false;
    registration = found->second;
    return true;
}

bool ServiceRegistrationTable::IsHashInUse(const std::vector<uint8_t>& hash)
{
    if (hash.empty())
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_hashUse.find(hash);
    return found != m_hashUse.end() && found->second > 0;
}

void ServiceRegistrationTable::List(std::vector<ServiceRegistration>& registrations)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& r : m_registrations)
        registrations.push_back(r.second);
}

Common::Error ServiceRegistrationTable::Save()
{
    xml_parser::tag root(kRoot);
    for (const auto& r : m_registrations) {
        xml_parser::tag* item = root.add_child(kItem);
        item->set_uint_attribute(kTargetService, r.second.targetService);
        item->set_attribute(kTargetMachine, Common::GuidToString(r.second.targetMachine));
        item->set_uint_attribute(kHashSize, static_cast<uint32_t>(r.second.certificateHash.size()));
        item->set_attribute(kHash, Common::Base64Encode(r.second.certificateHash));
    }
    try {
        Detail::WriteTableDocument(m_path, root);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

}  // namespace SecurityManagement
