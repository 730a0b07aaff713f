#include "files/network/this_computer.h"

#include "common/computer_name.h"
#include "files/network/browse_datagrams.h"
#include "platform/file.h"

#include <cctype>
#include <string>

namespace FileManagement {

uint32_t ThisComputerNumber()
{
    int fd = Platform::OpenFile("/etc/machine-id", Platform::kFileRead, Platform::kOpenExisting);
    if (fd < 0)
        return 0;
    char text[8];
    size_t got = 0;
    const bool read = Platform::ReadFile(fd, text, sizeof text, got);
    Platform::CloseFile(fd);
    if (!read || got != sizeof text)
        return 0;
    uint32_t number = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0;
        number = number * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                         ? c - '0'
                                                         : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return number;
}

bool DescribeThisComputer(const ThisComputer& me, uint16_t serviceFilter, std::vector<uint8_t>& answer)
{
    if (serviceFilter != 0 && me.services.find(serviceFilter) == me.services.end())
        return false;
    ComputerAnswer a;
    try {
        a.name = Network::GetComputerName();
    } catch (const Common::Error&) {
        return false;
    }
    static const uint32_t number = ThisComputerNumber();
    a.format = 0;
    a.tcpPort = me.tcpPort;
    a.attributes = me.attributes;
    a.identity = number;
    a.services = ServiceEntriesOf(me.services);
    answer = WriteAnswerDatagram(a);
    return !answer.empty();
}

}  // namespace FileManagement
