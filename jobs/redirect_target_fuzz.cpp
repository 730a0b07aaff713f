// Feeds arbitrary bytes to the reader of what a RemoteLaunch call brings: the "target"
// argument inside "request_RedirectManager_RemoteLaunch". Nothing may crash, allocate without
// bound or fail other than by Common::Error. A target that reads is written again and must
// read back equal.
#include "jobs/redirect_manager.h"
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <vector>

namespace {

const char kRequest[] = "request_RedirectManager_RemoteLaunch";

bool Read(const uint8_t* data, size_t size, RedirectManagement::Target& target)
{
    try {
        auto d = Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), 0);
        Serialization::DeserializerFieldScope request(*d, kRequest);
        Serialization::LoadField(*d, "target", target);
        request.Close();
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

// Empty when the writer refuses (a text that XML cannot carry).
std::vector<uint8_t> Write(const RedirectManagement::Target& target)
{
    try {
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
        Serialization::SerializerFieldScope request(*s, kRequest);
        Serialization::SaveField(*s, "target", target);
        request.Close();
        return s->GetOutput();
    } catch (const Common::Error&) {
        return std::vector<uint8_t>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RedirectManagement::Target target;
    if (!Read(data, size, target))
        return 0;
    const std::vector<uint8_t> written = Write(target);
    if (written.empty())
        return 0;
    RedirectManagement::Target back;
    if (!Read(written.data(), written.size(), back) || back != target)
        std::abort();
    return 0;
}
