#pragma once
// Certificates, keys and PFX files made once per test program by the openssl command line,
// for the tests of the certificate store, the peer checks and the SSL providers. Tests only.
//
//   ca        self-signed authority "/O=Example/CN=Example Root" (CA:TRUE)
//   leaf      "/C=US/O=Example/CN=agent.example" by ca, nsComment "35"
//   plain     "/CN=plain" by ca, no comment (a key identifier only)
//   c36, c35text, letters, bare   by ca: nsComment "36", "35 text", "QRV", no extension at all
//   expired   "/CN=expired" by ca through `openssl ca`, valid 2020-01-01 to 2020-02-01
//   other     a second self-signed authority, "/CN=Other Root"
//   orphan    "/CN=orphan" by other, nsComment "35"
//   self      self-signed "/CN=self", nsComment "35"
// Each NAME has NAME.pem, NAME.der and NAME.key (PEM). PFX files of leaf with its key and
// ca: leaf-nopass.pfx (no encryption, no MAC), leaf-empty.pfx (the empty password),
// leaf-secret.pfx (the password "s3cret"). bundle.p7b: leaf and ca as DER PKCS #7.
#include "network/ssl/openssl_test_files.h"

#include <string>

namespace StoreTest {

inline bool MakeStoreMaterial(const NetworkTest::OpenSslFiles& f)
{
    auto issue = [&f](const std::string& name, const std::string& subject, const std::string& by,
                      const std::string& extensions) {
        std::string ext = name + ".ext";
        CommonTesting::WriteFile(f.Path(ext), extensions + "\n");
        std::string command = "openssl req -new -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                              ".csr -subj '" + subject + "' && openssl x509 -req -in " + name + ".csr -CA " + by +
                              ".pem -CAkey " + by + ".key -CAcreateserial -days 30 -sha256 -out " + name + ".pem";
        if (!extensions.empty())
            command += " -extfile " + ext;
        return f.Run(command) && f.Der(name);
    };
    const std::string caConfig =
        "[ ca ]\ndefault_ca = local\n[ local ]\ndir = .\ndatabase = index.txt\nnew_certs_dir = .\n"
        "certificate = ca.pem\nprivate_key = ca.key\nserial = ca.serial\ndefault_md = sha256\n"
        "policy = any\nemail_in_dn = no\nunique_subject = no\n[ any ]\ncommonName = supplied\n";
    CommonTesting::WriteFile(f.Path("ca.cnf"), caConfig);
    CommonTesting::WriteFile(f.Path("index.txt"), "");
    CommonTesting::WriteFile(f.Path("ca.serial"), "1000\n");
    return f.SelfSigned("ca", "/O=Example/CN=Example Root") && f.SelfSigned("other", "/CN=Other Root") &&
           f.SelfSigned("self", "/CN=self", {"nsComment=35"}) &&
           issue("leaf", "/C=US/O=Example/CN=agent.example", "ca", "nsComment=35") &&
           issue("plain", "/CN=plain", "ca", "subjectKeyIdentifier=hash") &&
           issue("c36", "/CN=c36", "ca", "nsComment=36") &&
           issue("c35text", "/CN=c35text", "ca", "nsComment=35 text") &&
           issue("letters", "/CN=letters", "ca", "nsComment=QRV") && issue("bare", "/CN=bare", "ca", "") &&
           issue("orphan", "/CN=orphan", "other", "nsComment=35") &&
           f.Run("openssl req -new -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj /CN=expired && "
                 "openssl ca -batch -config ca.cnf -in expired.csr -out expired.pem -notext "
                 "-startdate 20200101000000Z -enddate 20200201000000Z") &&
           f.Der("expired") &&
           f.Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -keypbe NONE -certpbe NONE "
                 "-nomac -passout pass: -out leaf-nopass.pfx") &&
           f.Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -passout pass: "
                 "-out leaf-empty.pfx") &&
           f.Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -passout pass:s3cret "
                 "-out leaf-secret.pfx") &&
           f.Run("openssl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -outform DER -out bundle.p7b");
}

inline NetworkTest::OpenSslMaterial& Material()
{
    // Removed with its folder when the program ends.
    static NetworkTest::OpenSslMaterial m("store-material-", &MakeStoreMaterial);
    return m;
}

}  // namespace StoreTest
