#pragma once
// Certificates and keys made by the openssl command line in a temporary folder, and what
// the command line reads back from them: the independent reader the certificate tests
// compare against. Tests only.
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace NetworkTest {

class OpenSslFiles {
public:
    explicit OpenSslFiles(const std::string& prefix) : m_dir(prefix) {}
    bool Made() const { return m_dir.Made(); }
    const std::string& Dir() const { return m_dir.Path(); }
    std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }

    // Runs a shell command in the folder; true when it exits with 0. Its output is dropped
    // (stderr too), so tests stay quiet.
    bool Run(const std::string& command) const
    {
        return std::system(("cd '" + m_dir.Path() + "' && ( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
    }
    // What a command prints on stdout in the folder.
    std::string Output(const std::string& command) const
    {
        std::string out;
        FILE* p = ::popen(("cd '" + m_dir.Path() + "' && " + command + " 2>/dev/null").c_str(), "r");
        if (!p)
            return out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
        return out;
    }
    std::vector<uint8_t> Bytes(const std::string& name) const { return CommonTesting::ReadBytes(Path(name)); }
    std::string Text(const std::string& name) const { return CommonTesting::ReadFile(Path(name)); }

    // NAME.key and NAME.pem: a self-signed RSA certificate with `subject` and the
    // extensions given as "-addext" values; NAME.der its DER.
    bool SelfSigned(const std::string& name, const std::string& subject, const std::vector<std::string>& ext = {}) const
    {
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                              ".pem -days 2 -subj '" + subject + "'";
        for (const std::string& e : ext)
            command += " -addext '" + e + "'";
        return Run(command) && Der(name);
    }
    // NAME.der from NAME.pem.
    bool Der(const std::string& name) const
    {
        return Run("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
    }
    // The SHA-1 fingerprint of NAME.pem as openssl prints it, without the colons.
    std::string Fingerprint(const std::string& name) const
    {
        std::string out = Output("openssl x509 -in " + name + ".pem -noout -fingerprint -sha1");
        std::string hex;
        size_t at = out.find('=');
        for (size_t i = at == std::string::npos ? out.size() : at + 1; i < out.size(); ++i)
            if (out[i] != ':' && out[i] != '\n')
                hex += out[i];
        return hex;
    }

private:
    CommonTesting::TempDir m_dir;
};

// Files of one test program, made on first use by `make` and kept until the process ends.
struct OpenSslMaterial {
    OpenSslMaterial(const std::string& prefix, const std::function<bool(const OpenSslFiles&)>& make)
        : files(prefix), ok(files.Made() && make(files))
    {
        if (files.Made())
            CommonTesting::RemoveWhenProcessEnds(files.Dir());
    }
    OpenSslFiles files;
    bool ok;
};

// A key blob laid out by hand: the kind (32 bits, little-endian), then the key's DER.
inline std::vector<uint8_t> KeyBlob(uint32_t kind, const std::vector<uint8_t>& der)
{
    std::vector<uint8_t> blob = {static_cast<uint8_t>(kind), static_cast<uint8_t>(kind >> 8),
                                 static_cast<uint8_t>(kind >> 16), static_cast<uint8_t>(kind >> 24)};
    blob.insert(blob.end(), der.begin(), der.end());
    return blob;
}

}  // namespace NetworkTest
