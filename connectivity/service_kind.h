#pragma once
// Service kinds: the three kinds of service that speak the connectivity protocol, how a
// module learns its own ("components_behavior" of its resource file) and a client the kind
// of a local service (from the pipe name), and the checks of the two local access groups.
//
//   kind  service             "components_behavior"  pipe-name fragment  module type
//   33    management server   "ZDM"                  "zul"               0
//   34    storage node        "KTP"                  "ss"                2
//   35    this agent service  "QRV"                  "qrv"               1
//
// Every function returns a Common::Error (the no-error value on success) and writes its
// result to the out-parameter. An unknown kind or a name without a fragment fails with
// 0xAF0002 and catalogue text 559.
#include "common/error.h"
#include "connectivity/security_token.h"

#include <cstdint>
#include <string>

namespace Connectivity {

enum ServiceKind : uint32_t {
    kManagementServerKind = 33,
    kStorageNodeKind = 34,
    kAgentServiceKind = 35,
};

// "Can't detect service module type".
extern const char kUnknownServiceModuleText[];

// This module's kind, read from the resource file and kept once known; a value other than
// the three (letter case counts) or none fails with 0xAF0002 and kUnknownServiceModuleText,
// and the next call reads the resource file again.
Common::Error GetServiceKind(uint32_t& kind);
Common::Error ServiceKindToModuleType(uint32_t kind, uint32_t& moduleType);
// The kind whose fragment the name holds, looked for as "qrv", "zul", then "ss".
Common::Error ServiceKindFromName(const std::string& name, uint32_t& kind);
// Accepts every kind.
Common::Error CheckServiceKind(uint32_t kind);
Common::Error GetProtocolVersion(uint32_t kind, uint16_t& version);
Common::Error GetPipeVersion(uint32_t kind, uint16_t& version);
// The pipe version of the name's kind, never above 3.
Common::Error GetPipeVersionForName(const std::string& name, uint16_t& version);

// Membership of the Unix group that stands for the system's group (identity_settings.h).
Common::Error IsMemberOfLocalGroup(const SecurityToken& token, const std::u16string& group, bool& member);
// Members of "Vornite Remote Users" may reach the agent from other computers.
Common::Error IsRemoteUser(const SecurityToken& token, bool& member);
// Members of "Vornite Centralized Admins" administer the agent centrally.
Common::Error IsCentralizedAdmin(const SecurityToken& token, bool& member);

}  // namespace Connectivity
