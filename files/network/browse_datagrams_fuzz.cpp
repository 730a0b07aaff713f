// The readers of what other computers send the browser: the input is taken once as an
// answer datagram, and once as the reply stream of the TCP probe, whose description is
// then read as an answer datagram too. What the datagram reader takes must come back the
// same when written and read again.
#include "connectivity/encryption_negotiation.h"
#include "connectivity/message_connection.h"
#include "connectivity/testing/memory_stream.h"
#include "files/network/browse_datagrams.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

void ReadDatagram(const uint8_t* data, size_t size)
{
    FileManagement::ComputerAnswer answer;
    if (!FileManagement::ReadAnswerDatagram(data, size, answer))
        return;
    if (answer.format > 1 || answer.name.size() > size / 2 || answer.services.size() > size / 6)
        std::abort();
    const std::vector<uint8_t> again = FileManagement::WriteAnswerDatagram(answer);
    if (again.empty())
        return;  // name and table overlapped in the input and no longer fit 16-bit offsets
    FileManagement::ComputerAnswer back;
    if (!FileManagement::ReadAnswerDatagram(again.data(), again.size(), back))
        std::abort();
    if (back.format != answer.format || back.tcpPort != answer.tcpPort || back.attributes != answer.attributes ||
        back.identity != answer.identity || back.name != answer.name ||
        back.services.size() != answer.services.size() || !std::equal(back.extension, back.extension + 3, answer.extension))
        std::abort();
    for (size_t i = 0; i < back.services.size(); ++i)
        if (back.services[i].service != answer.services[i].service ||
            back.services[i].first != answer.services[i].first ||
            back.services[i].second != answer.services[i].second)
            std::abort();
    FileManagement::ServiceTableOf(answer.services);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadDatagram(data, size);

    auto stream = std::unique_ptr<ConnectTesting::MemoryStream>(new ConnectTesting::MemoryStream(data, size));
    Connectivity::MessageConnection connection(std::move(stream), 64 * 1024);
    std::vector<uint8_t> description;
    if (Connectivity::QueryComputer(connection, 0, description)) {
        // Frame length, code 3, body length, flag, description length, the description.
        const size_t at = 4 + 4 + 3;
        if (size < at + description.size() || !std::equal(description.begin(), description.end(), data + at))
            std::abort();
        ReadDatagram(description.data(), description.size());
    } else if (!description.empty()) {
        std::abort();
    }
    return 0;
}
