#pragma once
// Where the server keeps the certificates it trusts: the location text of the setting
// "TrustedCertificates" (REG_SZ) under HKEY_LOCAL_MACHINE "Software\Vornite\Encryption\Server",
// and, when that is missing, empty or not a string, the folder "trust" of the state
// directory ("file:///STATE/trust/", made with mode 0700). The trusted-root check, the SSL
// layer's anchors and the security manager all use this one location.
#include <string>

std::u16string TrustedCertificatesLocation();
