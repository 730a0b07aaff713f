#pragma once
// Test support: carrying calls in process the way the wire carries them, and serving them
// through a component stub the way a dispatcher does. Tests and fuzz targets only.
#include "binding/call_packet.h"
#include "binding/properties_block.h"
#include "binding/routine.h"
#include "connectivity/communication/message_factory.h"

#include <boost/make_shared.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace BindingTesting {

// Keeps what a routine hands over.
class RecordingHandler : public Core::CompletionHandler {
public:
    void Complete(const Common::Error& result, const uint8_t* body, uint64_t length) override
    {
        ++calls;
        this->result = result;
        this->body.assign(body, body + length);
        nullBody = body == nullptr;
    }

    int calls = 0;
    Common::Error result;
    std::vector<uint8_t> body;
    bool nullBody = false;
};

// The request as the peer receives it: its bytes in the layout, parsed into a new message.
inline std::unique_ptr<Communication::RequestMessage> Transmit(Communication::RequestMessage& request,
                                                               uint8_t version = 2)
{
    const Connectivity::Packet& whole = request.ConvertMessageHeaderVersion(version);
    std::vector<uint8_t> bytes(whole.Data(), whole.Data() + whole.Size());
    std::unique_ptr<Communication::RequestMessage> received =
        Communication::CreateMessageFactory()->CreateEmptyRequest();
    Common::Error parsed;
    received->Parse(parsed, Binding::Detail::StubPacket(bytes.data(), bytes.size()), version);
    if (parsed.IsFailure())
        throw parsed;
    return received;
}

// A reply of the result and body, as the caller receives it.
inline std::unique_ptr<Communication::ReplyMessage> MakeReply(const Common::Error& result,
                                                              const std::vector<uint8_t>& body)
{
    auto factory = Communication::CreateMessageFactory();
    std::unique_ptr<Communication::ReplyMessage> sent = factory->CreateReply(result, body.data(), body.size());
    const Connectivity::Packet& whole = sent->GetPacket();
    std::vector<uint8_t> bytes(whole.Data(), whole.Data() + whole.Size());
    std::unique_ptr<Communication::ReplyMessage> received = factory->CreateEmptyReply();
    Common::Error parsed;
    received->Parse(parsed, Binding::Detail::StubPacket(bytes.data(), bytes.size()));
    if (parsed.IsFailure())
        throw parsed;
    return received;
}

// Where the parameters of a request body start, as a dispatcher finds them: after the
// formatter header (both version words 1) and the properties block, which are read into
// `header` and `properties`. False when the body does not hold them.
inline bool FindParameters(const uint8_t* body, uint64_t length, Binding::Detail::FormatterHeader& header,
                           Core::ParametersMap& properties, const uint8_t*& parameters, uint64_t& size)
{
    const uint8_t* position = Binding::Detail::ReadFormatterHeader(body, length, header);
    if (!position || !header.IsCurrentVersion())
        return false;
    uint64_t remaining = length - Binding::Detail::kFormatterHeaderSize;
    if (!Core::ReadPropertiesBlock(position, remaining, properties))
        return false;
    parameters = position;
    size = remaining;
    return true;
}

// One call served.
struct Served {
    Binding::Detail::FormatterHeader header;
    Core::ParametersMap properties;
    // The parameters packet the routine was made over.
    std::vector<uint8_t> parameters;
    uint64_t interfaceVersion = 0;
    // What the routine handed to its completion handler, and what Run returned.
    boost::shared_ptr<RecordingHandler> handler = boost::make_shared<RecordingHandler>();
    Common::Error runResult;
    std::unique_ptr<Communication::ReplyMessage> reply;
};

// Serves a request message through the stub: checks the formatter header (both version
// words 1), reads the properties block, makes the routine over the rest and runs it, and
// carries the routine's outcome back as a reply. Throws what the stub throws.
inline Served Serve(Core::ComponentStub& stub, Communication::RequestMessage& request)
{
    std::unique_ptr<Communication::RequestMessage> received = Transmit(request);
    Served s;
    const Connectivity::Packet& body = received->GetBody();
    const uint8_t* position = nullptr;
    uint64_t remaining = 0;
    if (!FindParameters(body.Data(), body.Size(), s.header, s.properties, position, remaining))
        throw std::runtime_error("bad formatter header or properties block");
    s.parameters.assign(position, position + remaining);
    s.interfaceVersion = received->GetInterfaceVersion();
    std::unique_ptr<Core::Routine> routine;
    stub.CreateRoutine(routine, received->GetMethodId(), position, remaining, s.interfaceVersion, s.handler);
    routine->Run(s.runResult);
    s.reply = MakeReply(s.handler->result, s.handler->body);
    return s;
}

// What a stub's CreateRoutine makes of a method number over a parameters packet: the code
// and text of the Common::Error it throws (0 and empty for none), and whether a routine was
// made.
struct RoutineAttempt {
    uint32_t code = 0;
    std::string text;
    bool made = false;
};

inline RoutineAttempt TryCreateRoutine(Core::ComponentStub& stub, uint32_t methodId, const std::vector<uint8_t>& body,
                                       uint64_t interfaceVersion)
{
    RoutineAttempt attempt;
    std::unique_ptr<Core::Routine> routine;
    try {
        stub.CreateRoutine(routine, methodId, body.data(), body.size(), interfaceVersion,
                           boost::make_shared<RecordingHandler>());
    } catch (const Common::Error& e) {
        attempt.code = e.Code();
        attempt.text = e.NarrowText();
    }
    attempt.made = routine != nullptr;
    return attempt;
}

// The code of the result a component info gives for a method number.
inline uint32_t MethodInfoCode(const Core::ComponentInfo& info, uint32_t methodId)
{
    Common::Error result;
    uint64_t entry = 0;
    info.GetMethodInfo(result, methodId, entry);
    return result.Code();
}

}  // namespace BindingTesting
