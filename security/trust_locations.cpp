/*
 * Turns the certificate locations in the registry into the paths of the two trust tables, the
 * folder of a service kind and the client certificate issued for one service. A table path goes
 * from the location through a URI to a local folder, and a location that fails on the way ends in
 * the default folder, so a bad setting does not stop the table functions. The client side has no
 * such fallback: its folder is joined from text, and errors in opening it reach the caller.
 */
#include "security/trust_locations.h"

#include "security/certificate_use.h"
#include "security/certificates/certificate_file_store.h"
#include "security/certificates/certificate_location.h"
#include "security/trusted_certificates.h"

#include "common/registry.h"
#include "common/shared_library.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/path_map.h"
#include "platform/state_dir.h"

#include <mutex>

namespace SecurityManagement {

namespace {

const uint32_t kSource = 205;
const char16_t kClientKey[] = u"Software\\Vornite\\Encryption\\Client";

struct Kind {
    uint32_t number;
    const char16_t* name;
};
// Both lookups walk this table, so a new kind needs one row here; the first match wins, which is
// why numbers and names must stay unique.
const Kind kKinds[] = {{33, u"ZDM"}, {34, u"KTP"}, {35, u"QRV"}};

std::u16string DefaultTrustFolder()
{
    return Common::Utf8ToWide(Platform::StateDirectory() + "/trust/");
}

// The Linux folder of a location's path: a Linux path as it stands, a Windows form (a
// drive, a network share) as the file layer maps it; empty when it names none.
std::u16string LocalFolderOf(const std::u16string& path)
{
    const std::string text = Common::WideToUtf8(path);
    Platform::PathMap::Anchor anchor;
    if (text.empty() || Platform::PathMap::ParseAnchor(text, anchor) != 0)
        return std::u16string();
    // A rooted path goes back as it came in, and the relative form is turned away before Resolve
    // is called, so Resolve sees anchored paths alone.
    if (anchor.kind == Platform::PathMap::AnchorKind::kRoot)
        return path;
    std::string mapped;
    if (anchor.kind == Platform::PathMap::AnchorKind::kRelative || Platform::PathMap::Resolve(text, "/", mapped) != 0)
        return std::u16string();
    return Common::Utf8ToWide(mapped);
}

// A configured location that names no local folder: the tables go to the default folder,
// where an operator would not look for them. Said once per location text in the process,
// since the tables' paths are asked for whenever the security manager is made.
void NoteFallback(const std::u16string& location)
{
    // Holds the latest location reported, so asking for the .tch and then the .sdb path of one
    // location warns once. The lock guards the compare and the store together; the message is
    // built and logged after it is released.
    static std::mutex lock;
    static std::u16string noted;
    {
        std::lock_guard<std::mutex> g(lock);
        if (noted == location)
            return;
        noted = location;
    }
    Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                              u"The trusted-certificate location \"" + location +
                                  u"\" names no local folder; the trust tables are kept in " + DefaultTrustFolder() +
                                  u" instead.");
}

// The local folder a location names, ending with "/"; the default folder for any other.
std::u16string TableFolder(const std::u16string& location)
{
    std::u16string folder;
    // An error in parsing the location counts as naming no folder, so the caller gets the default
    // folder and not an exception.
    try {
        std::unique_ptr<Network::Uri> uri = Network::Uri::Create(location);
        if (uri->GetScheme() == u"file")
            folder = LocalFolderOf(CertificateLocationPath(*uri));
    } catch (const Common::Error&) {
        folder.clear();
    }
    // Only an absolute folder goes on. An empty location is the unset case and falls back without
    // a warning.
    if (folder.empty() || folder[0] != u'/') {
        if (!location.empty())
            NoteFallback(location);
        return DefaultTrustFolder();
    }
    if (folder.back() != u'/')
        folder += u'/';
    return folder;
}

// Cuts after the last separator of either style: "D:\bin\agent.dll" gives "agent.dll", and
// "libagent.so" stays whole.
std::u16string FileNameOf(const std::u16string& path)
{
    size_t at = path.find_last_of(u"/\\");
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::u16string ReadLocalMachineString(const std::u16string& subkey, const std::u16string& name)
{
    std::u16string text;
    if (Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, subkey, 0, name, text).IsFailure())
        return std::u16string();
    return text;
}

std::u16string GetServerTrustedCertificatesLocation()
{
    return TrustedCertificatesLocation();
}

std::u16string GetClientCertificatesLocation()
{
    return ReadLocalMachineString(kClientKey, u"Certificates");
}

std::u16string TablePathFor(const std::u16string& location, const std::u16string& modulePath,
                            const std::u16string& extension)
{
    return TableFolder(location) + FileNameOf(modulePath) + extension;
}

std::u16string GetRegistrationTablePath()
{
    return TablePathFor(GetServerTrustedCertificatesLocation(), Common::Module::FileName(), u".sdb");
}

std::u16string GetTrustedHashesTablePath()
{
    return TablePathFor(GetServerTrustedCertificatesLocation(), Common::Module::FileName(), u".tch");
}

std::u16string GetServiceKindName(uint32_t kind)
{
    for (const Kind& k : kKinds)
        if (k.number == kind)
            return k.name;
    return std::u16string();
}

bool ServiceKindFromName(const std::u16string& name, uint32_t& kind)
{
    for (const Kind& k : kKinds) {
        if (name == k.name) {
            kind = k.number;
            return true;
        }
    }
    return false;
}

std::u16string GetClientCertificateFolder(uint32_t kind)
{
    return GetClientCertificatesLocation() + GetServiceKindName(kind) + u"/";
}

std::unique_ptr<Network::CertificateObject> FindClientCertificateForService(uint32_t service, uint32_t kind)
{
    const std::string wanted = std::to_string(service);
    std::unique_ptr<Network::Uri> location = Network::Uri::Create(GetClientCertificateFolder(kind));
    std::unique_ptr<Network::CertificateFolder> folder = Network::OpenCertificateFolder(location.get(), true, true);
    std::unique_ptr<Network::CertIterator<Network::CertificateObject>> all = folder->EnumerateCertificates();
    for (; all->IsValid(); all->Next()) {
        // A plain pointer that is not owned here; a match is cloned because the folder and the
        // iterator end with this function.
        const Network::CertificateObject* certificate = all->Current();
        Network::ExtensionList extensions;
        // A certificate whose extensions cannot be read is passed over, so one bad entry does not
        // hide a later match.
        if (!certificate->GetExtensions(extensions))
            continue;
        for (const auto& extension : extensions)
            if (extension.first == "nsComment" && extension.second == wanted)
                return certificate->Clone();
    }
    return nullptr;
}

}  // namespace SecurityManagement
