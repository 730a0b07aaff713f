#pragma once
// Error codes and trace sources of the service host (component 185).
#include "common/error.h"

#include <cstdint>

namespace Core {
namespace ServiceErrorCode {
enum : uint32_t {
    // A component failed to deinitialise (the formatted texts name it).
    kComponentDeinitialize = 0xB90001,
    // A second stub for a component number.
    kStubAlreadyRegistered = 0xB90002,
    // No component of the number (catalogue text 559).
    kComponentNotFound = 0xB90008,
    // The start of the server failed (catalogue text 561); the reason says why.
    kServerRun = 0xB9000A,
    // The network server did not start (catalogue text 567).
    kNetworkServerStart = 0xB9000B,
    // The Windows-service form was not started by the service manager.
    kServiceDispatcher = 0x2E03E8,
};

// Catalogue numbers of the texts above.
enum : uint32_t {
    kTextComponentNotFound = 559,
    kTextServerRun = 561,
    kTextNetworkServerStart = 567,
};
}  // namespace ServiceErrorCode

// Trace sources of the texts that the service host and the add-on loader log themselves.
enum : uint32_t {
    kServiceHostSource = 127,
    kAddonLoaderSource = 193,
};

// The exception being handled, as an error: a Common::Error as it is, anything else an
// error of the code with the exception's text. Call it only inside a catch block.
Common::Error CurrentFailure(uint64_t site, uint32_t code);

}  // namespace Core
