#pragma once
// Binding::RequestScript: a recorded component call, kept by a task as its script and
// turned back into a request when the task runs. It is a request itself, so it can also
// be submitted directly.
//
// Its record (field version 0 throughout, in this order):
//   "component_id"              a field holding an unnamed u32
//   "component_name"            narrow string
//   "method_id"                 a field holding an unnamed u32
//   "method_name"               narrow string
//   "packet_body_size"          u64: the length of the packed request
//   "packet_body"               narrow string: its Base64 (empty for length 0)
//   "interface_client_version"  u64: the highest version
//   "interface_since_version"   u64: the lowest version
//   "interface_version"         u64: the selected version (all ones when not selected)
// The packed request is the request message in the version-1 layout: u32 component,
// u32 method, the call body.
#include "binding/call_packet.h"
#include "binding/method_descriptor.h"
#include "binding/request.h"
#include "binding/script.h"

#include <memory>

namespace Binding {

class RequestScript : public Core::Script, public Request {
public:
    // Its number in the object factory.
    static constexpr uint32_t kClassId = 2;

    // Component and method 0, no names, no version, no properties, no parameters.
    RequestScript();
    // A copy with a parameters packet of its own; the message is not copied.
    RequestScript(const RequestScript& other);
    RequestScript& operator=(const RequestScript&) = delete;

    // A script of the request: a copy of a request script; the descriptor, properties and
    // parameters of a request built on Detail::RequestBase (a body without a valid
    // formatter header throws 0xAD0001); an empty script for any other request.
    static std::unique_ptr<RequestScript> FromRequest(Request& request);
    // A new copy of a request script seen as a request; null for a script of another kind.
    static std::unique_ptr<Request> ToRequest(const Core::Script& script);

    // Serializable: the record above. Loading replaces the whole script only when the
    // record is complete and consistent; it throws the deserializer's errors, 0xAD0017 for
    // a selected version outside the stored range and 0xAD0001 for a packed request that
    // does not match its stored size or lacks a valid formatter header.
    void Serialize(Serialization::Serializer& serializer) const override;
    void Deserialize(Serialization::Deserializer& deserializer) override;
    uint32_t GetClassID() const override { return kClassId; }
    uint32_t GetScriptKind() const override { return Core::kRequestScriptKind; }

    // Request.
    void SetProperty(const std::string& name, const std::u16string& value) override;
    Communication::RequestMessage& GetMessage() override;
    // The reply's own error when it is not success; otherwise the method's "result" only
    // (a recorded call keeps no out-arguments).
    void ReadReply(Common::Error& result, Communication::ReplyMessage& reply) override;
    uint64_t GetSelectedVersion() const override { return m_descriptor.SelectedVersion; }
    void SetSelectedVersion(uint64_t version) override { Detail::SetSelectedVersion(m_descriptor, version); }
    uint64_t GetHighestVersion() const override { return m_descriptor.HighestVersion; }
    uint64_t GetLowestVersion() const override { return m_descriptor.LowestVersion; }
    uint32_t GetComponentId() const override { return m_descriptor.ComponentId; }

    const Detail::MethodDescriptor& Descriptor() const { return m_descriptor; }
    const Detail::ParametersMap& Properties() const { return m_properties; }
    // Null when the script has no parameters.
    const Detail::ParametersPacket* Parameters() const { return m_parameters.get(); }

    // The packed request: the message in the version-1 layout.
    std::vector<uint8_t> PackedRequest() const;

private:
    std::unique_ptr<Communication::RequestMessage> m_message;
    Detail::MethodDescriptor m_descriptor;
    Detail::ParametersMap m_properties;
    std::unique_ptr<Detail::ParametersPacket> m_parameters;
};

// Enters the request script's factory under its class number (done at start-up as well).
bool RegisterRequestScriptFactory();

}  // namespace Binding
