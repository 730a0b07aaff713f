/*
 * Reads the registry anew on each call, so a changed setting counts from the next one; the
 * fallback folder is created before its file URL, ending in a slash, is returned.
 */
#include "security/trusted_certificates.h"

#include "security/certificate_use.h"

#include "common/registry.h"
#include "common/text.h"
#include "platform/directory.h"
#include "platform/state_dir.h"

std::u16string TrustedCertificatesLocation()
{
    std::u16string text;
    Common::Error e = Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), 0,
                                            u"TrustedCertificates", text);
    if (e.IsSuccess() && !text.empty())
        return text;
    const std::string folder = Platform::StateDirectory() + "/trust";
    Platform::CreateDirectories(folder);
    return Common::Utf8ToWide("file://" + folder + "/");
}
