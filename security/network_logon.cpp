/*
 * Checks a user name and password through the identity layer and returns the account's system
 * token, and hands that function to the file layer as its network logon.
 */
#include "security/network_logon.h"

#include "connectivity/security_token.h"
#include "fs/file_system.h"

namespace SecurityManagement {

namespace {

const uint64_t kSiteNoSystemToken = 0x0009020400000001ull;
const uint32_t kLogonRefused = 0xAF0011;

}  // namespace

Windows::TokenHandle LogonNetworkUser(const std::u16string& userName, const std::u16string& password,
                                      Common::Error& error)
{
    Connectivity::SecurityTokenPtr token;
    error = Connectivity::LogonAccount(std::u16string(), userName, password, token);
    if (error.IsFailure())
        return Windows::TokenHandle();
    // A null token makes the cast give null too, so no token, another token type and an empty
    // handle all end in this one error.
    auto* system = dynamic_cast<Connectivity::WindowsToken*>(token.get());
    if (!system || !system->Handle()) {
        error = Common::Error(kSiteNoSystemToken, kLogonRefused, "the logon gave no token of this computer");
        return Windows::TokenHandle();
    }
    return system->Handle();
}

void InstallNetworkLogon() { FileSystem::SetNetworkLogon(&LogonNetworkUser); }

}  // namespace SecurityManagement
