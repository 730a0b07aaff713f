#pragma once
// Issuing an X.509 version 3 certificate for a public key, signed by an authority or by
// the key itself, and making the RSA keys and serial numbers that issuing needs.
//
// The new certificate gets the given serial number, the authority's subject (or its own)
// as its issuer, a subject made of the given entries (each its own relative distinguished
// name, in order),
// the public key, a validity from one day before now to `days` days after now, and the
// given extensions (each built by OpenSSL from its name and value in the configuration
// syntax, with the authority as issuer and the new certificate as subject, so that values
// such as "keyid" resolve). It is signed with SHA-256. An extension that OpenSSL cannot
// build or add is logged at level 3 and left out; every other failure is the result.
// Safe to call from several threads at once.
#include "network/ssl/certificate_object.h"

#include "common/error.h"

#include <cstdint>
#include <memory>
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

// The same for a certificate of its own key: its subject is also its issuer, extensions
// resolve against the certificate itself, and it is signed with `privateKey` (an RSA key
// blob, docs/formats.md "Key blob"). A key that does not decode is the decoder's error.
Common::Error IssueSelfSignedCertificate(std::vector<uint8_t>& der, const Network::KeyData& privateKey,
                                         const Network::SubjectEntries& subject,
                                         const Network::ExtensionList& extensions, int32_t days, int32_t serial);

// A new RSA key of `bits` bits as a key blob of kind 1. Throws 0x30411 when the library
// cannot make or encode one.
std::unique_ptr<Network::KeyData> GenerateRsaKey(uint32_t bits);

// RFC 5280 wants serials unique per issuer: a random positive 31-bit number. Throws 0x30411
// when the library has no random bytes to give.
int32_t RandomCertificateSerial();
