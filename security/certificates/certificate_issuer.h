#pragma once
// Issuing an X.509 version 3 certificate for a public key, signed by an authority.
//
// The new certificate gets the given serial number, the authority's subject as its issuer,
// a subject made of the given entries (each its own relative distinguished name, in order),
// the public key, a validity from one day before now to `days` days after now, and the
// given extensions (each built by OpenSSL from its name and value in the configuration
// syntax, with the authority as issuer and the new certificate as subject, so that values
// such as "keyid" resolve). It is signed with SHA-256. An extension that OpenSSL cannot
// build or add is logged at level 3 and left out; every other failure is the result.
// Safe to call from several threads at once.
#include "network/ssl/certificate_object.h"

#include "common/error.h"

#include <cstdint>
#include <vector>

// Fills `der` with the new certificate and returns no error; on failure `der` is untouched
// and the error (0x30411, its text naming the failed step and holding OpenSSL's reasons, or
// a key decoder's error) is returned.
//
// `authority` is read through GetEncoded and GetPrivateKey only (what they throw passes, for
// example 0x303f0 when it has no key); its key must be RSA. `publicKey`'s key bytes are an
// RSA public key in PKCS #1 form (RSAPublicKey). Entry names are short names, long names or
// dotted object identifiers; values are UTF-8.
Common::Error IssueCaSignedCertificate(std::vector<uint8_t>& der, const Network::CertificateObject& authority,
                                       const Network::KeyData& publicKey, const Network::SubjectEntries& subject,
                                       const Network::ExtensionList& extensions, int32_t days, int32_t serial);
