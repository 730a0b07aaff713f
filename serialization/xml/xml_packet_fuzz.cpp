// Feeds arbitrary bytes to the packet reader and reads the sample record, which holds every
// value type and generic form, from what it accepts: at version 0 (every field tolerated)
// and at version 3 (the first failure ends the record). Nothing may crash, allocate without
// bound or fail other than by Common::Error. A record that reads is written again and must
// read back the same. The same bytes read in place give the same record or refusal. Every
// path of the text loops (common/simd.h) reads the same record or gives the same refusal,
// and writes the same text packet of it.
#include "common/testing/every_path.h"
#include "common/testing/temp_dir.h"
#include "serialization/testing/sample_record.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Outcome {
    Common::Error error;  // of the read, or of the write
    SerializationTesting::Sample sample;
    std::vector<uint8_t> text;
};

Outcome ReadAndWrite(const uint8_t* data, size_t size, uint64_t baseVersion)
{
    using namespace Serialization;
    Outcome o;
    try {
        auto d = CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), baseVersion);
        o.sample.Load(*d);
        if (o.sample.Double != o.sample.Double)
            o.sample.Double = 0;
        auto w = CreateXMLPacketSerializer(0);
        o.sample.Save(*w);
        o.text = w->GetOutput();
    } catch (const Common::Error& e) {
        o.error = e;
    }
    return o;
}

void CompareThePaths(const uint8_t* data, size_t size, uint64_t baseVersion)
{
    const auto outcomes = CommonTesting::OnEveryPath([&] { return ReadAndWrite(data, size, baseVersion); });
    for (const Outcome& other : outcomes) {
        const Outcome& first = outcomes[0];
        if (first.error.Code() != other.error.Code() || first.error.NarrowText() != other.error.NarrowText() ||
            !(first.sample == other.sample) || first.text != other.text)
            std::abort();
    }
}

void ReadSample(const uint8_t* data, size_t size, uint64_t baseVersion)
{
    using namespace Serialization;
    SerializationTesting::Sample sample;
    try {
        auto d = CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), baseVersion);
        sample.Load(*d);
    } catch (const Common::Error&) {
        return;
    }
    // A NaN is the one value that never equals itself.
    if (sample.Double != sample.Double)
        sample.Double = 0;
    // What was read writes and reads back unchanged, unless it holds text that XML cannot
    // carry (the writer then refuses it).
    std::vector<uint8_t> again;
    try {
        auto w = CreateXMLPacketSerializer(kXmlBinary);
        sample.Save(*w);
        again = w->GetOutput();
    } catch (const Common::Error&) {
        return;
    }
    SerializationTesting::Sample back;
    auto d = CreateXMLPacketDeserializer(again.data(), static_cast<uint32_t>(again.size()), 3);
    back.Load(*d);
    if (!(back == sample))
        std::abort();
}

// Read in place, the bytes give what they give read from a copy: the same record, or the
// same refusal.
void ReadSampleInPlace(const uint8_t* data, size_t size)
{
    using namespace Serialization;
    SerializationTesting::Sample copied, inPlace;
    Common::Error copyError, error;
    try {
        auto d = CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), 3);
        copied.Load(*d);
    } catch (const Common::Error& e) {
        copyError = e;
    }
    std::vector<uint8_t> bytes(data, data + size);
    bytes.push_back(0);  // lent to the parse
    try {
        auto d = CreateXMLPacketDeserializerInPlace(bytes.data(), static_cast<uint32_t>(size), 3);
        inPlace.Load(*d);
    } catch (const Common::Error& e) {
        error = e;
    }
    if (error.Code() != copyError.Code() || error.NarrowText() != copyError.NarrowText())
        std::abort();
    if (copied.Double != copied.Double || inPlace.Double != inPlace.Double)
        copied.Double = inPlace.Double = 0;
    if (!(copied == inPlace))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("serialization-fuzz-");
    if (!state.Made())
        std::abort();
    SerializationTesting::RegisterShapes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    ReadSample(data, size, 0);
    ReadSample(data, size, 3);
    ReadSampleInPlace(data, size);
    CompareThePaths(data, size, 0);
    CompareThePaths(data, size, 3);
    return 0;
}
