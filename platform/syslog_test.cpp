#include "platform/syslog.h"

#include "common/testing/temp_dir.h"
#include "platform/system_error.h"
#include "platform/testing/datagram_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Platform::SyslogSocket;
using PlatformTesting::DatagramReader;
using PlatformTesting::ReturnsWithin;

TEST(SyslogSocket, AReaderThatStallsNeverStallsTheSender)
{
    CommonTesting::TempDir dir("syslog-socket-");
    const std::string path = dir.Path() + "/log";
    DatagramReader reader(path);
    ASSERT_TRUE(reader.Bound());
    auto socket = std::make_shared<SyslogSocket>();
    ASSERT_EQ(socket->Open(path), Platform::kErrorSuccess);

    // Until well past what the kernel queues for a reader that does not read (a few on
    // most machines, more where it is tuned).
    auto sent = std::make_shared<int>(0), full = std::make_shared<int>(0), other = std::make_shared<int>(0);
    ASSERT_TRUE(ReturnsWithin(
        [=] {
            for (int i = 0; i < 100000 && *full < 100; ++i) {
                const uint32_t err = socket->Send("packet " + std::to_string(*sent));
                ++*(err == Platform::kErrorSuccess ? sent : err == Platform::kSyslogQueueFull ? full : other);
            }
        },
        std::chrono::seconds(30)));
    EXPECT_GT(*sent, 0);
    EXPECT_GT(*full, 0);
    EXPECT_EQ(*other, 0);

    // Exactly what was taken arrives, in order; then the same socket sends again.
    const std::vector<std::string> got = reader.Drain();
    ASSERT_EQ(got.size(), static_cast<size_t>(*sent));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], "packet " + std::to_string(i));
    EXPECT_EQ(socket->Send("after"), Platform::kErrorSuccess);
    EXPECT_EQ(reader.Next(), "after");
}

TEST(SyslogSocket, AReaderThatWentAwayAndCameBack)
{
    CommonTesting::TempDir dir("syslog-socket-");
    const std::string path = dir.Path() + "/log";
    SyslogSocket socket;
    EXPECT_EQ(socket.Open(path), Platform::kErrorFileNotFound) << "nobody reads there";

    std::unique_ptr<DatagramReader> reader(new DatagramReader(path));
    ASSERT_TRUE(reader->Bound());
    EXPECT_EQ(socket.Send("first"), Platform::kErrorSuccess) << "connects on the first send";
    EXPECT_EQ(reader->Next(), "first");
    reader.reset();
    EXPECT_NE(socket.Send("lost"), Platform::kErrorSuccess);
    reader.reset(new DatagramReader(path));
    EXPECT_EQ(socket.Send("second"), Platform::kErrorSuccess);
    EXPECT_EQ(reader->Next(), "second");
}

}  // namespace
