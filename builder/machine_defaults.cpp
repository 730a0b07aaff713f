#include "builder/machine_defaults.h"

#include "builder/builder_error.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "processor/number_format.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Builder {

namespace {

const int kSlots = 10;
// The longest hardware address the system reports.
const size_t kMaxHardwareAddress = 8;

const char16_t* const kLastWords[] = {u"VMware", u"Virtuozzo", u"MS VPN", u"CISCO VPN"};

Processor::String Key(const char* format, int slot)
{
    char text[32];
    std::snprintf(text, sizeof text, format, slot);
    return Processor::String::FromNarrow(text);
}

Processor::String Decimal(uint32_t value) { return Processor::NumberFormat(Processor::NumberFormat::kPlain).Format(value); }

Processor::String Catalogue(uint32_t number) { return Processor::String(Common::MessageCatalogue::String(number)); }

// The bytes of a hardware-address text: hexadecimal pairs at positions 0, 3, 6 and so on,
// up to the first that does not read or the longest address.
std::vector<uint8_t> ParseHardwareAddress(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t pos = 0; pos + 2 <= text.size() && bytes.size() < kMaxHardwareAddress; pos += 3) {
        int high = Common::Text::HexDigitValue(static_cast<unsigned char>(text[pos]));
        if (high < 0)
            break;
        int low = Common::Text::HexDigitValue(static_cast<unsigned char>(text[pos + 1]));
        bytes.push_back(static_cast<uint8_t>(low < 0 ? high : high * 16 + low));
    }
    return bytes;
}

// The friendly name of the operational adapter with the same physical address, else the
// hardware-address text.
std::u16string DisplayName(const Network::AdapterAddresses& adapter,
                           const std::vector<Network::LocalAdapter>& operational)
{
    std::vector<uint8_t> bytes = ParseHardwareAddress(adapter.hardwareAddress);
    for (const Network::LocalAdapter& a : operational)
        if (a.physicalAddress == bytes)
            return a.friendlyName;
    return Common::WidenAscii(adapter.hardwareAddress);
}

bool SortsLast(const std::u16string& name)
{
    for (const char16_t* word : kLastWords)
        if (name.find(word) != std::u16string::npos)
            return true;
    return false;
}

struct Slotted {
    const Network::AdapterAddresses* adapter;
    std::u16string displayName;
};

void SetPlaceholders(MachineDefaults& work, int n)
{
    work[Key("DefaultNIC%d", n)] = Processor::String::Format1(Catalogue(ErrorCode::kTextNoAdapter), Processor::Variant(n));
    work[Key("DefaultIP%d", n)] = Processor::String();
    work[Key("DefaultSubnet%d", n)] = Processor::String(u"255.255.255.0");
    work[Key("DefaultAutoconf%d", n)] = true;
    work[Key("DefaultDNS%d", n)] = Processor::String();
    work[Key("DefaultWINS%d", n)] = Processor::String();
    work[Key("DefaultRouters%d", n)] = Processor::String();
    work[Key("HwAddress%d", n)] = Catalogue(ErrorCode::kTextAbsent);
}

void SetFirst(MachineDefaults& work, const Processor::String& key, const std::vector<std::string>& list)
{
    if (!list.empty())
        work[key] = Processor::String::FromNarrow(list.front());
}

void SetAdapter(MachineDefaults& work, int n, const Slotted& slot)
{
    const Network::AdapterAddresses& a = *slot.adapter;
    work[Key("DefaultNIC%d", n)] = Processor::String::Format2(Catalogue(ErrorCode::kTextAdapter), Processor::Variant(n),
                                                              Processor::Variant(Processor::String(slot.displayName)));
    work[Key("DefaultIP%d", n)] = Processor::String::FromNarrow(a.ipAddress);
    work[Key("DefaultSubnet%d", n)] = Processor::String::FromNarrow(a.ipMask);
    work[Key("DefaultAutoconf%d", n)] = a.dhcp;
    work[Key("HwAddress%d", n)] = Processor::String::FromNarrow(a.hardwareAddress);
    SetFirst(work, Key("DefaultDNS%d", n), a.dnsServers);
    SetFirst(work, Key("DefaultWINS%d", n), a.winsServers);
    SetFirst(work, Key("DefaultRouters%d", n), a.gateways);
}

}  // namespace

AdapterSource AdapterSource::System()
{
    AdapterSource s;
    s.readSettings = [](Network::ComputerBrowserConfig& config) { Network::LoadNetworkSettings(config, false); };
    s.listAdapters = [](std::vector<Network::AdapterAddresses>& out) { Network::GetAdapterAddresses(out); };
    s.listOperational = [](std::vector<Network::LocalAdapter>& out) { return Network::GetLocalAddresses(out, true); };
    return s;
}

MachineDefaults BuildMachineDefaults(const AdapterSource& source)
{
    MachineDefaults table;
    Network::ComputerBrowserConfig settings;
    if (source.readSettings)
        source.readSettings(settings);
    table[Processor::String(u"server-udp")] = Decimal(settings.ServerUDPPort);
    table[Processor::String(u"server-tcp")] = Decimal(settings.ServerTCPPort);
    table[Processor::String(u"client-udp")] = Decimal(settings.ClientUDPPort);

    MachineDefaults work;
    for (int n = 1; n <= kSlots; ++n)
        SetPlaceholders(work, n);

    std::vector<Network::AdapterAddresses> adapters;
    if (source.listAdapters)
        source.listAdapters(adapters);
    if (adapters.size() > static_cast<size_t>(kSlots))
        adapters.resize(kSlots);
    std::vector<Network::LocalAdapter> operational;
    if (source.listOperational && !source.listOperational(operational))
        operational.clear();

    std::vector<Slotted> slots;
    for (const Network::AdapterAddresses& a : adapters)
        slots.push_back(Slotted{&a, DisplayName(a, operational)});
    std::stable_partition(slots.begin(), slots.end(), [](const Slotted& s) { return !SortsLast(s.displayName); });
    for (size_t i = 0; i < slots.size(); ++i)
        SetAdapter(work, static_cast<int>(i + 1), slots[i]);

    for (const auto& entry : work)
        table[entry.first] = Processor::Variant(entry.second.ToString());
    return table;
}

Processor::Variant LookupMachineDefault(const MachineDefaults& table, const Processor::String& key)
{
    auto it = table.find(key);
    return it == table.end() ? Processor::Variant(Processor::String()) : it->second;
}

Processor::Variant MachineDefaultsTable::Get(const Processor::String& key)
{
    if (!m_built.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_built.load(std::memory_order_relaxed)) {
            m_table = BuildMachineDefaults(m_source);
            m_built.store(true, std::memory_order_release);
        }
    }
    return LookupMachineDefault(m_table, key);
}

Processor::Variant GetMachineDefault(const Processor::String& key)
{
    // Never destroyed: lookups may come from threads that outlive static destruction.
    static MachineDefaultsTable* table = new MachineDefaultsTable(AdapterSource::System());
    return table->Get(key);
}

}  // namespace Builder
