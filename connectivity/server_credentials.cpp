#include "connectivity/server_credentials.h"

#include "platform/file.h"
#include "platform/state_dir.h"
#include "platform/trusted_file.h"

#include "common/error.h"
#include "common/text.h"

#include <openssl/crypto.h>

namespace Connectivity {

namespace {

// Certificates and keys are small; anything larger is not one.
const uint64_t kMaxFileSize = 1u << 20;

bool ReadWhole(int fd, std::string& out)
{
    uint64_t size = 0;
    if (!Platform::GetFileSize(fd, size) || size > kMaxFileSize) {
        Platform::CloseFile(fd);
        return false;
    }
    out.assign(static_cast<size_t>(size), '\0');
    size_t done = 0;
    bool ok = size == 0 || (Platform::ReadFile(fd, &out[0], out.size(), done) && done == out.size());
    Platform::CloseFile(fd);
    return ok;
}

}  // namespace

std::string ServerCredentialsFolder() { return Platform::StateDirectory() + "/server-certificate"; }

boost::shared_ptr<Network::SSLCredentials> LoadServerCredentials(std::string* why)
{
    const std::string folder = ServerCredentialsFolder();
    std::string detail;
    int certificateFd = Platform::OpenTrustedFile(folder + "/server.pem", &detail);
    if (certificateFd < 0) {
        if (why)
            *why = detail;
        return nullptr;
    }
    std::string certificates, key;
    if (!ReadWhole(certificateFd, certificates)) {
        if (why)
            *why = folder + "/server.pem cannot be read";
        return nullptr;
    }
    int keyFd = Platform::OpenSecretFile(folder + "/server.key", &detail);
    if (keyFd < 0) {
        if (why)
            *why = detail;
        return nullptr;
    }
    bool read = ReadWhole(keyFd, key);
    boost::shared_ptr<Network::SSLCredentials> credentials;
    if (read) {
        try {
            credentials = Network::SSLCredentials::FromPem(certificates, key);
        } catch (const Common::Error& e) {
            if (why)
                *why = folder + ": " + Common::WideToUtf8(e.Text());
        }
    } else if (why) {
        *why = folder + "/server.key cannot be read";
    }
    if (!key.empty())
        OPENSSL_cleanse(&key[0], key.size());
    return credentials;
}

}  // namespace Connectivity
