#pragma once
// What the binding layer knows of the local computer: its numeric addresses, whether a host
// text names it, the platform version test, and per service kind (33 the management
// server, 34 the storage server, 35 this agent service) the local pipe that serves it and
// the catalogue texts of a failed or interrupted connection to it.
//
//   kind   local pipe             local connect failure   connection interrupted
//   33     "local_add_zul_pipe"   544                     509
//   34     "local_add_ss_pipe"    546                     512
//   35     "local_add_qrv_pipe"   545                     511
//   other  none                   547                     510
//
// The local address list holds the numeric text of every unicast address of every adapter
// that is up, IPv4 and IPv6 alike (an IPv4-mapped IPv6 address in its IPv4 form), then
// "127.0.0.1" and "::1". It is built on first use and built again after the system has
// announced a change of the local addresses (a netlink notification); a failed build
// leaves it empty, so that the next use tries again.
#include "network/adapters.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Binding {

// True from Windows Vista on; the platform layer stands for version 10.
bool IsVistaOrLater();

// A copy of the local address list. Throws Common::Error 0xAD0001 with catalogue text 551
// when the adapters cannot be listed, 552 when an address has no numeric text.
std::vector<std::string> GetLocalAddresses();

// Whether the host (a name or a numeric address) is this computer: the first address it
// resolves to, as numeric text, is in the local address list (exact comparison, so
// "127.0.0.2" is not local). Throws Common::Error 0xAD0011 with catalogue text 550 when the
// host resolves to nothing usable, and what GetLocalAddresses throws.
bool IsLocalAddress(const std::string& host);

// The local pipe name of the service kind, or null for an unknown kind.
const char* GetLocalPipeName(uint32_t kind);
// Catalogue numbers of the texts of the table above.
uint32_t GetLocalConnectFailureText(uint32_t kind);
uint32_t GetConnectionInterruptedText(uint32_t kind);

// Tells the address list that the local addresses may have changed.
class AddressChangeSource {
public:
    virtual ~AddressChangeSource() = default;
    // True when a change was announced since the last call (also when announcements were
    // lost, or when no announcement can be had at all).
    virtual bool Changed() = 0;
};

// The source the process-wide list uses: the route netlink socket of the platform layer,
// subscribed to address changes of both families when it is made.
std::unique_ptr<AddressChangeSource> CreateNetlinkAddressChangeSource();

// A local address list over its adapter listing and change source; the process-wide one
// uses Network::GetLocalAddresses and the netlink source.
class LocalAddressList {
public:
    typedef boost::function<bool(std::vector<Network::LocalAdapter>& adapters)> AdapterLister;

    LocalAddressList(const AdapterLister& lister, std::unique_ptr<AddressChangeSource> changes);
    ~LocalAddressList();
    LocalAddressList(const LocalAddressList&) = delete;
    LocalAddressList& operator=(const LocalAddressList&) = delete;

    // As Binding::GetLocalAddresses.
    std::vector<std::string> Get();
    // As Binding::IsLocalAddress.
    bool IsLocal(const std::string& host);

    // The list of the process.
    static LocalAddressList& Instance();

private:
    class State;
    std::unique_ptr<State> m_state;
};

}  // namespace Binding
