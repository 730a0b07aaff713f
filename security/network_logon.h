#pragma once
// The logon of credentials handed to a network folder (the "SPWD" request of the file
// layer, fs/file_system.h): the user name, as "user", "domain\user" or "user@domain", and
// the password are checked by the identity layer's logon (PAM, accounts of this computer
// only), and the account's token is what the folder's operations are tried again under.
//
// A refused logon gives a null token and the logon's error (0xAF0011, with
// ERROR_LOGON_FAILURE as its cause); the password is neither kept nor put into the error.
#include "common/error.h"
#include "common/security.h"

#include <string>

namespace SecurityManagement {

Windows::TokenHandle LogonNetworkUser(const std::u16string& userName, const std::u16string& password,
                                      Common::Error& error);

// Installs LogonNetworkUser as the file layer's network logon.
void InstallNetworkLogon();

}  // namespace SecurityManagement
