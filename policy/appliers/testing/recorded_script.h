#pragma once
// Test support: the request a task's script records, read back as its call and the text XML
// of its arguments, and fields of that XML found by XPath with their password fields
// decoded. Tests only.
#include "binding/request_script.h"
#include "binding/script.h"
#include "clients/archive/testing/xml_tree.h"
#include "common/text.h"
#include "serialization/credential_pair.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>

namespace ApplierTesting {

// The text of the element at the XPath expression ("<absent>" when there is none, "<no
// xml>" when the packet is no XML); a password field's text decoded.
inline std::string PacketField(const std::string& packet, const std::string& path)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(packet.data(), packet.size()))
        return "<no xml>";
    const pugi::xpath_node node = doc.select_node(path.c_str());
    if (!node)
        return "<absent>";
    const std::string text = node.node().child_value();
    if (ArchiveTesting::IsPasswordField(node.node().name()) && !text.empty())
        return Common::WideToUtf8(Serialization::DecodePassword(Common::Utf8ToWide(text)));
    return text;
}

struct RecordedCall {
    uint32_t component = 0;
    uint32_t method = 0;
    std::string methodName;
    std::string packet;  // the arguments' text XML, empty without any

    std::string At(const std::string& path) const { return PacketField(packet, path); }
};

// The call of a recorded request; all empty for a script of another kind or none.
inline RecordedCall ReadRecorded(const Core::ScriptPtr& script)
{
    RecordedCall r;
    auto* request = dynamic_cast<const Binding::RequestScript*>(script.get());
    if (!request)
        return r;
    r.component = request->Descriptor().ComponentId;
    r.method = request->Descriptor().MethodId;
    r.methodName = request->Descriptor().MethodName;
    if (const auto* p = request->Parameters())
        r.packet.assign(reinterpret_cast<const char*>(p->Data()), p->Size());
    return r;
}

}  // namespace ApplierTesting
