// Feeds arbitrary bytes, as the client's side of the logging pipe (its answer to the
// greeting, then records), through a socket pair into the server's reader. Nothing may
// crash or hang; however long a length says a record is, no single allocation may exceed
// what a record within the limit can need; and every error a sink is given must be a
// well-formed chain that writes and reads back with the same codes.
// The input leaves threads running, so leaks are checked once, at the end.
// fuzz-option: -detect_leaks=0
#include "common/error.h"
#include "common/testing/allocation_watch.h"
#include "logs/pipe_logging_server.h"
#include "platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

namespace {

// Small, so that the fuzzer reaches the limit.
constexpr size_t kMaxRecord = 4096;
// The record buffer is at most the limit; the error reader's parameter table takes up to
// a few times the bytes it is read from.
constexpr size_t kLargestAllocation = 8 * kMaxRecord;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<uint32_t> Codes(const Common::Error& error)
{
    std::vector<uint32_t> codes;
    for (Common::Error e = error; e.IsFailure() || e.HasReason(); e = e.Reason())
        codes.push_back(e.Code());
    return codes;
}

class CheckingSink : public Core::LogSink {
public:
    void HandleError(const Common::Error& error) override
    {
        std::vector<uint8_t> bytes = Common::SerializeErrorToBuffer(error);
        Common::Error back;
        Check(Common::Error::Deserialize(back, bytes.data(), bytes.size()));
        Check(Codes(back) == Codes(error));
    }
};

// Writes everything, then ends the stream; stops early when the server closes.
void WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        break;
    }
    ::shutdown(fd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PipeLoggingServerOptions options;
    options.maxRecordSize = kMaxRecord;
    options.handshakeTimeoutMs = 1000;
    static CheckingSink sink;
    static PipeLoggingServer* server = [&] {
        auto* s = new PipeLoggingServer("fuzz_error_pipe", options);
        s->AddSink(&sink);
        return s;
    }();

    Platform::Descriptor client, served;
    Check(Platform::CreateSocketPair(client, served) == 0);
    std::thread writer([&] { WriteAll(client.Get(), data, size); });
    {
        CommonTesting::AllocationWatch watch;
        server->OnConnection(std::unique_ptr<Network::Pipe>(new Network::PipeImpl(std::move(served))));
        Check(watch.Largest() <= kLargestAllocation);
    }
    writer.join();
    return 0;
}
