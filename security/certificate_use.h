#pragma once
// The certificate the agent serves with: the setting "UseCertificate" (a location text,
// REG_SZ) under HKEY_LOCAL_MACHINE "Software\Vornite\Encryption\Server" (catalogue text
// 1227), moved once from the 32-bit to the 64-bit registry view where an older
// installation left it. The registry stand-in's views share one tree, so on this platform
// the move finds nothing to do; its steps run over `UseCertificateRegistry`.
//
// Nothing is kept between calls; concurrent callers may both move the value, with the
// same result.
#include "common/error.h"
#include "fs/uri/uri.h"

#include <cstdint>
#include <memory>
#include <string>

// The key path of the server's encryption settings.
std::u16string EncryptionServerKeyPath();

// The operations on one registry value that the move needs, by registry view code (0 the
// 64-bit view, 3 the 32-bit view). Each returns the typed registry functions' errors
// (common/registry.h).
class UseCertificateRegistry {
public:
    virtual ~UseCertificateRegistry() = default;
    // Success with false for a missing key or value.
    virtual Common::Error Exists(uint32_t view, bool& exists) = 0;
    // 0xBE0083 for a value that is not a string.
    virtual Common::Error Read(uint32_t view, std::u16string& text) = 0;
    virtual Common::Error Write(uint32_t view, const std::u16string& text) = 0;
    // A missing key or value counts as deleted.
    virtual Common::Error Delete(uint32_t view) = 0;
};

// "UseCertificate" of the registry.
UseCertificateRegistry& TheUseCertificateRegistry();

// Moves the value from the 32-bit view to the 64-bit one when only the 32-bit view has
// it. A step that fails ends the move and leaves the 32-bit value in place; a failed
// delete after the write leaves both, and the 64-bit one counts from then on.
void MigrateUseCertificate(UseCertificateRegistry& registry);
void MigrateUseCertificate();

// The location the setting names (after the move); null when it is missing, not a string
// or empty. Throws the location parser's error for a text that is no location.
std::unique_ptr<Network::Uri> GetUseCertificateLocation(UseCertificateRegistry& registry);
std::unique_ptr<Network::Uri> GetUseCertificateLocation();
