#pragma once
// Test support: client certificates of the agent service (35 in their "nsComment"), made
// once per test program with the openssl command line, for the tests of a target that
// takes callers by their certificate:
//   launcher  self-signed
//   leaf      issued by "inter", itself issued by the authority "root"
//   stranger  self-signed, trusted by no one
//   unnamed   issued by "inter" like "leaf", but without the service number
// Tests only.
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "platform/state_dir.h"
#include "security/security_manager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace EndToEnd {

class ClientCertificates {
public:
    static const ClientCertificates& Get()
    {
        static const ClientCertificates* made = new ClientCertificates;
        return *made;
    }
    // The certificate with its key (DER, PKCS #8), then the chain certificates named.
    std::vector<SecurityManagement::CertificateWithKey> Items(const std::string& name,
                                                             const std::vector<std::string>& chain = {}) const
    {
        SecurityManagement::CertificateWithKey item;
        item.Body = CommonTesting::ReadBytes(dir + "/" + name + ".der");
        item.Key = CommonTesting::ReadBytes(dir + "/" + name + "-key.der");
        std::vector<SecurityManagement::CertificateWithKey> items{item};
        for (const std::string& c : chain) {
            SecurityManagement::CertificateWithKey link;
            link.Body = CommonTesting::ReadBytes(dir + "/" + c + ".der");
            items.push_back(link);
        }
        return items;
    }
    std::string Pem(const std::string& name) const { return CommonTesting::ReadFile(dir + "/" + name + ".pem"); }

    // Makes the process's state directory trust "launcher" and the authority "root" (its
    // default trusted-certificate folder STATE/trust/).
    bool TrustedHere() const
    {
        if (!ok)
            return false;
        const std::string trusted = Platform::StateDirectory() + "/trust";
        std::filesystem::create_directories(trusted);
        std::ofstream(trusted + "/launcher.pem") << Pem("launcher");
        std::ofstream(trusted + "/root.pem") << Pem("root");
        return std::filesystem::exists(trusted + "/root.pem");
    }

    bool ok = false;
    std::string dir;

private:
    ClientCertificates()
    {
        static CommonTesting::TempDir folder("client-certificates-");
        dir = folder.Path();
        const std::string quiet = " >/dev/null 2>&1";
        auto selfSigned = [&](const std::string& name, const std::string& extensions) {
            return "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                   ".pem -days 2 -subj '/CN=" + name + ".test' " + extensions + quiet;
        };
        auto issued = [&](const std::string& name, const std::string& by, const std::string& extensions) {
            return "printf '" + extensions + "' > " + name + ".ext && openssl req -newkey rsa:2048 -nodes -keyout " +
                   name + ".key -out " + name + ".csr -subj '/CN=" + name + ".test'" + quiet +
                   " && openssl x509 -req -in " + name + ".csr -CA " + by + ".pem -CAkey " + by +
                   ".key -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name + ".ext" + quiet;
        };
        auto der = [&](const std::string& name) {
            return "openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der && openssl pkey -in " + name +
                   ".key -outform DER -out " + name + "-key.der";
        };
        const std::string authority = "basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n";
        const std::string client = "basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\nnsComment=35\\n";
        const std::string commands[] = {
            selfSigned("launcher", "-addext 'nsComment=35'"),
            selfSigned("stranger", "-addext 'nsComment=35'"),
            selfSigned("root", "-addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'"),
            issued("inter", "root", authority),
            issued("leaf", "inter", client),
            issued("unnamed", "inter", "basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\n"),
            der("launcher"), der("stranger"), der("root"), der("inter"), der("leaf"), der("unnamed"),
        };
        ok = folder.Made();
        for (const std::string& command : commands)
            ok = ok && std::system(("cd '" + dir + "' && " + command).c_str()) == 0;
    }
};

}  // namespace EndToEnd
