#pragma once
// Where the security services take their trust decisions from: the locations of trusted
// and of client certificates in the registry, the files of the two trust tables, the
// service kinds, and the search of the certificate issued to this module for one service.
//
//   "TrustedCertificates"  HKLM "Software\Vornite\Encryption\Server": the certificates the
//                          server trusts (trusted_certificates.h; STATE/trust/ when unset)
//   "Certificates"         HKLM "Software\Vornite\Encryption\Client": the certificates
//                          issued to this module, one folder per service kind below it
//
// The two table files lie inside the trusted-certificate folder, named after this module's
// file: "<folder>/<module file name>.sdb" and ".tch", whether or not the location ends
// with a separator. A path in Windows form (a drive, a network share) is mapped as the file
// layer maps it (platform/path_map.h). A location that names no local folder (a "store"
// location, a relative path, a drive that maps to no folder) puts them in the default
// folder STATE/trust/, and says so at level 3 when the location was configured.
#include "network/ssl/certificate_object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace SecurityManagement {

// The string value of HKEY_LOCAL_MACHINE\subkey; empty when the key or the value is
// missing or the value is not a string.
std::u16string ReadLocalMachineString(const std::u16string& subkey, const std::u16string& name);

std::u16string GetServerTrustedCertificatesLocation();
std::u16string GetClientCertificatesLocation();

// The table files for the trusted-certificate location and this module's file path.
std::u16string TablePathFor(const std::u16string& location, const std::u16string& modulePath,
                            const std::u16string& extension);
std::u16string GetRegistrationTablePath();
std::u16string GetTrustedHashesTablePath();

// "ZDM" for 33, "KTP" for 34, "QRV" for 35 (this module), empty for any other number.
std::u16string GetServiceKindName(uint32_t kind);
// The kind whose name is `name` (letter case counts); false for another text.
bool ServiceKindFromName(const std::u16string& name, uint32_t& kind);
// The client location, the kind's name and "/", joined as they are: the location is
// expected to end with a separator.
std::u16string GetClientCertificateFolder(uint32_t kind);

// A copy of the first certificate of the kind's client folder whose "nsComment" value is
// exactly the service number in decimal ("7", not "07" or "7 "); null when none is. The
// folder's errors (a location that is no folder, 0x30406, 0x303f8) pass to the caller.
std::unique_ptr<Network::CertificateObject> FindClientCertificateForService(uint32_t service, uint32_t kind);

}  // namespace SecurityManagement
