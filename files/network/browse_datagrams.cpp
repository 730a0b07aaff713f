#include "files/network/browse_datagrams.h"

#include "common/bytes.h"
#include "connectivity/connect_messages.h"

#include <algorithm>

namespace FileManagement {

std::vector<uint8_t> WriteQueryDatagram(uint16_t serviceFilter)
{
    std::vector<uint8_t> out;
    Common::PutU16(out, Connectivity::kComputerQueryMagic);
    Common::PutU16(out, Connectivity::kComputerQueryVersion);
    Common::PutU16(out, serviceFilter);
    return out;
}

bool ReadAnswerDatagram(const uint8_t* data, size_t size, ComputerAnswer& answer)
{
    if (!data || size < kAnswerHeaderSize)
        return false;
    const uint16_t format = Common::GetU16(data + 2);
    if (format > 1)
        return false;
    const size_t header = format == 1 ? kAnswerHeaderSizeFormat1 : kAnswerHeaderSize;
    const size_t nameOffset = Common::GetU16(data + 12);
    const size_t nameLength = Common::GetU16(data + 14);
    const size_t tableOffset = Common::GetU16(data + 16);
    const size_t entries = Common::GetU16(data + 18);
    if (tableOffset < header || tableOffset > size || entries > (size - tableOffset) / 6)
        return false;
    if (nameOffset < header || nameOffset > size || nameLength > (size - nameOffset) / 2)
        return false;

    answer.format = format;
    answer.tcpPort = Common::GetU16(data + 4);
    answer.attributes = Common::GetU16(data + 6);
    answer.identity = Common::GetU32(data + 8);
    answer.name = Common::GetUtf16(data + nameOffset, nameLength * 2);
    answer.services.clear();
    answer.services.reserve(entries);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + tableOffset + 6 * i;
        answer.services.push_back(BrowseServiceEntry{Common::GetU16(e), Common::GetU16(e + 2), Common::GetU16(e + 4)});
    }
    std::fill(answer.extension, answer.extension + 3, 0);
    if (format == 1)
        std::copy(data + 20, data + 23, answer.extension);
    return true;
}

std::vector<uint8_t> WriteAnswerDatagram(const ComputerAnswer& answer)
{
    if (answer.format > 1)
        return {};
    const size_t header = answer.format == 1 ? kAnswerHeaderSizeFormat1 : kAnswerHeaderSize;
    const size_t tableOffset = header + 2 * answer.name.size();
    const size_t total = tableOffset + 6 * answer.services.size();
    if (total > 0xFFFF)
        return {};
    std::vector<uint8_t> out;
    out.reserve(total);
    Common::PutU16(out, Connectivity::kComputerQueryMagic);
    Common::PutU16(out, answer.format);
    Common::PutU16(out, answer.tcpPort);
    Common::PutU16(out, answer.attributes);
    Common::PutU32(out, answer.identity);
    Common::PutU16(out, static_cast<uint16_t>(header));
    Common::PutU16(out, static_cast<uint16_t>(answer.name.size()));
    Common::PutU16(out, static_cast<uint16_t>(tableOffset));
    Common::PutU16(out, static_cast<uint16_t>(answer.services.size()));
    if (answer.format == 1) {
        Common::PutBytes(out, answer.extension, 3);
        Common::PutU8(out, 0);
    }
    Common::PutUtf16(out, answer.name);
    for (const BrowseServiceEntry& e : answer.services) {
        Common::PutU16(out, e.service);
        Common::PutU16(out, e.first);
        Common::PutU16(out, e.second);
    }
    return out;
}

bool ListsService(const ComputerAnswer& answer, uint16_t service)
{
    for (const BrowseServiceEntry& e : answer.services)
        if (e.service != kServiceGroupSeparator && e.service == service)
            return true;
    return false;
}

std::map<uint16_t, Connectivity::ServiceEntry> ServiceTableOf(const std::vector<BrowseServiceEntry>& entries)
{
    std::map<uint16_t, Connectivity::ServiceEntry> table;
    uint16_t group = 0;
    for (const BrowseServiceEntry& e : entries) {
        if (e.service == kServiceGroupSeparator) {
            ++group;
            continue;
        }
        table[e.service] = Connectivity::ServiceEntry{e.first, e.second, group};
    }
    return table;
}

std::vector<BrowseServiceEntry> ServiceEntriesOf(const std::map<uint16_t, Connectivity::ServiceEntry>& table)
{
    std::vector<std::pair<uint16_t, uint16_t>> order;  // (group, service)
    for (const auto& s : table)
        if (s.first != kServiceGroupSeparator)
            order.emplace_back(s.second.sharingGroup, s.first);
    std::sort(order.begin(), order.end());
    std::vector<BrowseServiceEntry> out;
    uint32_t group = 0;
    for (const auto& o : order) {
        for (; group < o.first; ++group)
            out.push_back(BrowseServiceEntry{kServiceGroupSeparator, 0, 0});
        const Connectivity::ServiceEntry& entry = table.at(o.second);
        out.push_back(BrowseServiceEntry{o.second, entry.lowest, entry.highest});
    }
    return out;
}

}  // namespace FileManagement
