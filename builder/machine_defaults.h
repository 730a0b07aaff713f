#pragma once
// Defaults taken from the machine on which a medium is built: the agent's ports and the
// settings of the first ten network adapters, by key. A parameter default written as "$"
// and a key ("$DefaultIP1") takes its value from here.
//
// The table holds exactly 83 texts: "server-udp", "server-tcp" and "client-udp" (decimal
// ports), and for each adapter slot N = 1 to 10 "DefaultNIC<N>", "DefaultIP<N>",
// "DefaultSubnet<N>", "DefaultAutoconf<N>", "DefaultDNS<N>", "DefaultWINS<N>",
// "DefaultRouters<N>" and "HwAddress<N>". A slot without an adapter holds placeholders
// (catalogue text 1479 "Сетевая плата {0}: нет", "", "255.255.255.0", "true", "", "", "",
// catalogue text 1168 "Отсутствует"). Adapters are taken in the system's order, the first
// ten only, and those whose name names a virtual or VPN adapter ("VMware", "Virtuozzo",
// "MS VPN", "CISCO VPN") move behind the others. Keys are compared code unit by code unit:
// any other key, one differing in letter case included, reads as the empty text.
//
// The process-wide table is built on first use and never changes afterwards; a build that
// fails passes its error to the caller and is tried again on the next use.
#include "network/adapters.h"
#include "network/network_settings.h"
#include "processor/string.h"
#include "processor/variant.h"

#include <boost/function.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace Builder {

typedef std::map<Processor::String, Processor::Variant> MachineDefaults;

// Where the facts of the machine come from; tests give their own.
struct AdapterSource {
    // The agent's network settings (ports).
    boost::function<void(Network::ComputerBrowserConfig&)> readSettings;
    // The IPv4 adapters in the system's order.
    boost::function<void(std::vector<Network::AdapterAddresses>&)> listAdapters;
    // The operational adapters with their physical addresses and friendly names.
    boost::function<bool(std::vector<Network::LocalAdapter>&)> listOperational;

    // The machine itself: the registry's network settings, Network::GetAdapterAddresses and
    // Network::GetLocalAddresses with friendly names.
    static AdapterSource System();
};

// Builds the table from the source's facts.
MachineDefaults BuildMachineDefaults(const AdapterSource& source);

// The value under the key, or a text value holding the empty text.
Processor::Variant LookupMachineDefault(const MachineDefaults& table, const Processor::String& key);

// A table built once, on first use, from its source. Get may be called from any thread; a
// call that arrives while the build runs waits for it.
class MachineDefaultsTable {
public:
    explicit MachineDefaultsTable(AdapterSource source) : m_source(std::move(source)) {}

    Processor::Variant Get(const Processor::String& key);

private:
    AdapterSource m_source;
    std::mutex m_lock;
    std::atomic<bool> m_built{false};
    MachineDefaults m_table;
};

// The value from the process-wide table of this machine.
Processor::Variant GetMachineDefault(const Processor::String& key);

}  // namespace Builder
