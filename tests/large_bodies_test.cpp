// Call bodies of 64 KiB and more through the real host, from the caller's own buffer: the
// Echo of the test component 990 gives back every byte it was sent, on a bare call client
// and through a local access point. The sizes go down and up again, so that a buffer kept
// from a larger body holds bytes behind each smaller one.
#include "binding/local_access_point.h"
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/served_host_test.h"
#include "tests/harness/echo_component.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using EndToEnd::CallHost;

// Bytes of every value, in an order that differs from one seed to the next.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 8));
    return b;
}

std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

const size_t kSizes[] = {size_t(1) << 20, 65536, 100, 65537, 0, 3, 65536 * 3 + 1, 65536};

class LargeBodies : public EndToEnd::ServedHostTest {
protected:
    // Echo of every size through `call`, each body compared byte for byte.
    void EchoEverySize(const std::function<Common::Error(std::vector<uint8_t>&)>& call)
    {
        uint8_t seed = 1;
        for (size_t size : kSizes) {
            std::vector<uint8_t> data = Bytes(size, seed++), sent = data;
            Common::Error e = call(data);
            ASSERT_TRUE(e.IsSuccess()) << size << ": " << Text(e);
            ASSERT_EQ(data.size(), sent.size()) << size;
            EXPECT_TRUE(data == sent) << "the body of " << size << " bytes came back changed";
        }
    }
};

TEST_F(LargeBodies, ABodyFromTheCallersBufferArrivesByteForByteOnABareClient)
{
    Common::Error why;
    std::unique_ptr<EndToEnd::CallClient> client = EndToEnd::CallClient::OverLocalPipe(why);
    ASSERT_TRUE(client) << Text(why);
    EchoEverySize([&](std::vector<uint8_t>& data) {
        std::u16string user;
        return EndToEnd::CallEcho(*client, data, user, std::chrono::seconds(60));
    });
}

TEST_F(LargeBodies, ABodyFromTheCallersBufferArrivesByteForByteThroughAnAccessPoint)
{
    std::unique_ptr<Binding::AccessPoint> point;
    Common::Error e = Binding::CreateLocalAccessPoint(35, nullptr, point);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    EchoEverySize([&](std::vector<uint8_t>& data) {
        std::u16string user;
        return EndToEnd::CallEcho(*point, data, user);
    });
}

}  // namespace
