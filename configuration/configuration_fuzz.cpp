// Feeds arbitrary bytes to the two readers of a stored configuration: the base64 decoder of
// "CurrentConfiguration" (the bytes taken as UTF-16LE text and, byte by byte, as narrow text)
// and the packet reader with LoadConfigurationBase, on the input itself and on what the
// decoder gives, at top level and inside "SerializedConfig", at versions 0 and 3. Nothing may
// crash, allocate without bound or fail other than by Common::Error. Decoded bytes must
// encode back to a text that decodes to them; an object that reads must be written and read
// back equal.
#include "common/testing/temp_dir.h"
#include "configuration/configuration_utils.h"
#include "configuration/records/configuration_base.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ConfigurationManagement;

void CheckRoundTrip(const ConfigurationPtr& read)
{
    std::vector<uint8_t> again;
    try {
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
        SaveConfigurationBase(*s, read);
        again = s->GetOutput();
    } catch (const Common::Error&) {
        return;  // text that XML cannot carry: the writer refuses it
    }
    ConfigurationPtr back;
    auto d = Serialization::CreateXMLPacketDeserializer(again.data(), static_cast<uint32_t>(again.size()), 0);
    LoadConfigurationBase(*d, back);
    if (!ConfigurationEqual(read.get(), back.get()))
        std::abort();
}

void ReadPacket(const std::vector<uint8_t>& bytes, uint64_t baseVersion, bool inSerializedConfig)
{
    ConfigurationPtr read;
    try {
        auto d = Serialization::CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                            baseVersion);
        if (inSerializedConfig) {
            Serialization::DeserializerFieldScope field(*d, "SerializedConfig");
            LoadConfigurationBase(*d, read);
            field.Close();
        } else {
            LoadConfigurationBase(*d, read);
        }
    } catch (const Common::Error&) {
        return;
    }
    if (read)
        CheckRoundTrip(read);
}

void ReadAll(const std::vector<uint8_t>& bytes)
{
    for (uint64_t version : {0u, 3u})
        for (bool inside : {false, true})
            ReadPacket(bytes, version, inside);
}

std::vector<uint8_t> Decode(const std::u16string& text)
{
    std::vector<uint8_t> bytes = Base64Decode(text);
    if (!bytes.empty() && Base64Decode(Base64Encode(bytes)) != bytes)
        std::abort();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("configuration-fuzz-");
    if (!state.Made())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::vector<uint8_t> input(data, data + size);
    std::u16string wide, narrow;
    for (size_t i = 0; i + 1 < size; i += 2)
        wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    for (size_t i = 0; i < size; ++i)
        narrow.push_back(data[i]);
    ReadAll(input);
    const std::vector<uint8_t> fromWide = Decode(wide);
    const std::vector<uint8_t> fromNarrow = Decode(narrow);
    if (!fromNarrow.empty())
        ReadAll(fromNarrow);
    if (!fromWide.empty() && fromWide != fromNarrow)
        ReadAll(fromWide);
    return 0;
}
