// Feeds arbitrary bytes to the packet reader and reads configuration sub-records from what
// it accepts, at version 0 (every field tolerated) and at version 3 (the first failure ends
// the record). Each element of the packet's root names the record read from it (the name of
// its row in the record table, letters and digits only); other elements are passed over.
// Nothing may crash, allocate without bound or fail other than by Common::Error. A record
// that reads is written again and must read back the same.
#include "common/testing/temp_dir.h"
#include "configuration/records/testing/record_cases.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace ConfigurationTesting;

std::string ElementName(const std::string& caseName)
{
    std::string name;
    for (char c : caseName)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

const std::map<std::string, RecordCase>& Cases()
{
    static const std::map<std::string, RecordCase> cases = [] {
        std::map<std::string, RecordCase> byName;
        for (RecordCase& c : AllRecords()) {
            std::string name = ElementName(c.Name);
            byName.emplace(name, std::move(c));
        }
        return byName;
    }();
    return cases;
}

void CheckRoundTrip(const Record& read)
{
    std::vector<uint8_t> again;
    try {
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlBinary);
        s->SetFlags(3);
        Serialization::SerializerFieldScope field(*s, "R");
        read.Save(*s);
        field.Close();
        again = s->GetOutput();
    } catch (const Common::Error&) {
        return;  // text that XML cannot carry: the writer refuses it
    }
    std::unique_ptr<Record> back = read.Clone();
    auto d = Serialization::CreateXMLPacketDeserializer(again.data(), static_cast<uint32_t>(again.size()), 3);
    Serialization::DeserializerFieldScope field(*d, "R");
    back->Load(*d);
    field.Close();
    if (!back->Equals(read))
        std::abort();
}

void ReadRecords(const uint8_t* data, size_t size, uint64_t baseVersion)
{
    std::unique_ptr<Serialization::Deserializer> d;
    try {
        d = Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), baseVersion);
    } catch (const Common::Error&) {
        return;
    }
    for (;;) {
        std::string name = d->GetNextFieldName();
        if (name.empty())
            return;
        auto found = Cases().find(name);
        std::unique_ptr<Record> record = found == Cases().end() ? nullptr : found->second.Default->Clone();
        try {
            Serialization::DeserializerFieldScope field(*d, name);
            if (record)
                record->Load(*d);
            field.Close();
        } catch (const Common::Error&) {
            continue;
        }
        if (record)
            CheckRoundTrip(*record);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("configuration-fuzz-");
    if (!state.Made())
        std::abort();
    Cases();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    ReadRecords(data, size, 0);
    ReadRecords(data, size, 3);
    return 0;
}
