// Feeds arbitrary call bodies to the serving side and to the calling side. The first byte
// picks a method of the test calculator, the rest is the body of a request message: its
// formatter header, properties block and parameters are read as a dispatcher reads them,
// the routine is made and run, the message is split as a recorded call is, and what
// follows the properties is read as a reply body as well. Nothing may crash, allocate
// without bound or throw anything but Common::Error; a reply the routine wrote must read
// back, and a failed reply may not change the caller's variables.
#include "binding/request_script.h"
#include "binding/testing/calculator.h"
#include "binding/testing/loopback.h"
#include "common/testing/temp_dir.h"

#include <cstdlib>
#include <string>

namespace {

using namespace BindingTesting;

// The request of the method, with variables that show whether a failed reply changed them.
struct Caller {
    uint32_t u = 12345;
    Common::GUID guid;
    std::u16string text = u"before";
    std::vector<uint8_t> blob{1, 2, 3};
    Point point{7, u"p"};
    bool flag = false;

    std::unique_ptr<Binding::Request> Make(uint32_t method)
    {
        switch (method) {
        case kAdd:
            return MakeAddRequest(1, 2, u);
        case kLogon:
            return MakeLogonRequest(u"user", u"password", guid, text);
        case kPing:
            return MakePingRequest();
        case kCount:
            return MakeCountRequest({}, u, blob);
        case kMove:
            return MakeMoveRequest(point, point, flag);
        case kCreateQueue:
            return MakeCreateQueueRequest(1, u);
        default:
            return MakeFailRequest(u);
        }
    }
    bool Unchanged() const
    {
        return u == 12345 && guid.IsNull() && text == u"before" && blob == std::vector<uint8_t>{1, 2, 3} &&
               point == Point{7, u"p"} && !flag;
    }
};

void ReadAsReply(uint32_t method, const std::vector<uint8_t>& body, const Common::Error& error)
{
    Caller caller;
    std::unique_ptr<Binding::Request> request = caller.Make(method);
    std::unique_ptr<Communication::ReplyMessage> reply = MakeReply(error, body);
    Common::Error result;
    request->ReadReply(result, *reply);
    if (result.IsFailure() && !caller.Unchanged())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("binding-fuzz-");
    if (!state.Made())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint32_t method = data[0] % (kMethodCount + 1);
    const uint8_t* body = data + 1;
    const uint64_t length = size - 1;

    // As a recorded call takes a request apart.
    Communication::RequestHeader header;
    header.componentId = kCalculatorId;
    header.methodId = method;
    std::unique_ptr<Communication::RequestMessage> message =
        Communication::CreateMessageFactory()->CreateRequest(header, body, length);
    try {
        Core::ParametersMap properties;
        std::unique_ptr<Binding::Detail::ParametersPacket> parameters;
        Binding::Detail::SplitRequestMessage(*message, properties, parameters);
        if (!parameters || parameters->Size() > length)
            std::abort();
    } catch (const Common::Error&) {
    }

    // As a dispatcher serves it.
    Binding::Detail::FormatterHeader formatter;
    Core::ParametersMap properties;
    const uint8_t* position = nullptr;
    uint64_t remaining = 0;
    if (!FindParameters(body, length, formatter, properties, position, remaining))
        return 0;
    if (position + remaining != body + length)
        std::abort();
    const std::vector<uint8_t> rest(position, position + remaining);
    ReadAsReply(method, rest, Common::Error());

    Calculator calculator;
    CalculatorStub stub(calculator);
    auto handler = boost::make_shared<RecordingHandler>();
    std::unique_ptr<Core::Routine> routine;
    try {
        stub.CreateRoutine(routine, method, position, remaining, 1, handler);
    } catch (const Common::Error&) {
        return 0;
    }
    Common::Error result;
    routine->Run(result);
    if (handler->calls != 1)
        std::abort();
    // A reply that could not be written (a text that XML cannot carry came in as a
    // character reference) is empty and says so; any other reads back with its result.
    if (handler->body.empty()) {
        if (handler->result.Code() != 0xAD0010)
            std::abort();
        return 0;
    }
    Caller caller;
    std::unique_ptr<Binding::Request> request = caller.Make(method);
    Common::Error back;
    request->ReadReply(back, *MakeReply(handler->result, handler->body));
    if (back.Code() != handler->result.Code())
        std::abort();
    return 0;
}
