#pragma once
// What the connectors need to know of the local endpoints by service kind: the local pipe
// of each kind, the catalogue texts of a failed and of an interrupted connection, and the
// first of this computer's addresses.
//
//   kind  local pipe             local connection failed  connection interrupted
//   33    "local_add_zul_pipe"   544                      509
//   34    "local_add_ss_pipe"    546                      512
//   35    "local_add_qrv_pipe"   545                      511
//   other none                   547                      510
#include <cstdint>
#include <string>

namespace Binding {
namespace ConnectorLocal {

// Null for a kind without a local pipe.
const char* PipeName(uint32_t kind);
uint32_t ConnectFailureText(uint32_t kind);
uint32_t InterruptedText(uint32_t kind);

// The numeric text of the first address of the first operational adapter (an IPv4-mapped
// address in its IPv4 form), "127.0.0.1" when no adapter has one. Throws 0xAD0001 with
// catalogue text 551 when the adapters cannot be listed, 552 when the address has no text.
std::string FirstLocalAddress();

}  // namespace ConnectorLocal
}  // namespace Binding
