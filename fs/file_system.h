#pragma once
// The entry points of the file layer: the current directory, the control request that
// hands credentials to an object, the credentials callback for network paths, the
// open-computer hook of the network browser, and the logon that turns handed credentials
// into an identity.
#include "common/security.h"
#include "fs/i_dir.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>

// A directory object for the process's current directory, taken once per process (or, when
// it cannot be read, the stand-in for the Windows directory). The caller owns it. Relative
// paths given to it stay inside it; full paths go where they say.
std::unique_ptr<i_dir> OpenCurrentDirectory();

// Milliseconds since 1970-01-01 00:00 UTC, from the system time.
int64_t GetCurrentTimeMs();

// The control request "SPWD" (file_object::Control): user name and password for the object
// to use; a null pointer stands for an empty text. The fourth word is not read.
struct FileControlPassword {
    uint32_t tag;  // kFileControlPassword
    const char16_t* userName;
    const char16_t* password;
    uintptr_t reserved;
};
// The four bytes "SPWD" read as a little-endian number.
constexpr uint32_t kFileControlPassword = 0x44575053u;

// Asked when an operation on a network path is refused (access denied): the object and an
// empty user name. The callback may hand credentials to the object (the "SPWD" request)
// and answer true, and the operation is tried again with them; false lets it fail.
typedef bool (*CredentialsCallback)(file_object* object, const std::u16string& userName);

enum CredentialsCallbackScope : int {
    CREDENTIALS_CALLBACK_THREAD = 0,   // the calling thread only; it hides the process-wide one
    CREDENTIALS_CALLBACK_PROCESS = 1,
};

// Installs a callback and returns the previous setting of that scope. A thread whose own
// setting is null uses the process-wide callback.
CredentialsCallback SetCredentialsCallback(CredentialsCallback callback, int scope);
// The callback that applies to the calling thread, or null.
CredentialsCallback GetCredentialsCallback();

// How often one operation asks for credentials before it gives up with access denied.
constexpr int kMaxCredentialRequests = 3;

// The hook through which the network browser opens a computer: (directory, user name) → true
// when the computer was opened.
typedef bool (*OpenComputerHook)(i_dir* directory, const char16_t* userName);

// Installs the hook for the calling thread, or with `processWide` for the whole process, and
// returns the previous hook of that scope.
OpenComputerHook SetOpenComputerHook(OpenComputerHook hook, bool processWide);
// The calling thread's hook, else the process-wide one, else null.
OpenComputerHook GetOpenComputerHook();

namespace FileSystem {

// Turns credentials handed to a network directory into an identity under which the
// operation is tried again. Installed by the security layer; without it the operation is
// tried again as it was. A null token with a failure in `error` refuses the credentials.
typedef boost::function<Windows::TokenHandle(const std::u16string& userName, const std::u16string& password,
                                             Common::Error& error)>
    NetworkLogon;

// Installs the logon (an empty function removes it) and returns the previous one.
NetworkLogon SetNetworkLogon(const NetworkLogon& logon);
NetworkLogon GetNetworkLogon();

}  // namespace FileSystem
