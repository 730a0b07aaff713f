// Feeds arbitrary bytes to the packet reader (text or binary form) and reads a disk task
// view, as a "Perform" argument carries it, and a computer, as a "GetComputer" argument
// carries it, at version 0 (fields tolerated one by one) and at version 3 (every field
// required). The first byte picks the record and the version, the rest is the packet.
// Nothing may crash, allocate without bound or fail other than by Common::Error. What was
// read is written again; that writing must read back and write the same bytes once more.
#include "clients/disk/view.h"
#include "common/testing/temp_dir.h"
#include "serialization/xml/xml_packet.h"

#include <boost/shared_ptr.hpp>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace Serialization;

typedef std::function<void(Deserializer&)> ReadStep;
typedef std::function<void(Serializer&)> WriteStep;

// The bytes of `write`, or false when the writer refuses what was read (a text that XML
// cannot carry).
bool Written(const WriteStep& write, std::vector<uint8_t>& out)
{
    try {
        auto w = CreateXMLPacketSerializer(kXmlBinary);
        write(*w);
        out = w->GetOutput();
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

bool Read(const uint8_t* data, size_t size, uint64_t version, const ReadStep& read)
{
    try {
        auto d = CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), version);
        read(*d);
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

// A record read, written, read again under version 3 and written again gives the same bytes.
template <class T>
void Check(const uint8_t* data, size_t size, uint64_t version, const ReadStep& read, const WriteStep& write,
           const ReadStep& readAgain)
{
    if (!Read(data, size, version, read))
        return;
    std::vector<uint8_t> first, second;
    if (!Written(write, first))
        return;
    if (!Read(first.data(), first.size(), 3, readAgain))
        std::abort();
    if (!Written(write, second) || second != first)
        std::abort();
}

void View(const uint8_t* data, size_t size, uint64_t version)
{
    boost::shared_ptr<DiskManagement::View> view;
    Check<DiskManagement::View>(
        data, size, version, [&](Deserializer& d) { LoadField(d, "task", view); },
        [&](Serializer& s) { SaveField(s, "task", view); }, [&](Deserializer& d) { LoadField(d, "task", view); });
}

void Computer(const uint8_t* data, size_t size, uint64_t version)
{
    DiskManagement::Computer computer;
    auto read = [&](Deserializer& d) {
        DeserializerFieldScope field(d, "computer");
        DiskManagement::Computer fresh;
        DiskManagement::DeserializeComputer(d, fresh);
        field.Close();
        computer = fresh;
    };
    Check<DiskManagement::Computer>(
        data, size, version, read,
        [&](Serializer& s) {
            SerializerFieldScope field(s, "computer");
            DiskManagement::SerializeComputer(s, computer);
            field.Close();
        },
        read);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("disk-model-fuzz-");
    if (!state.Made())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t pick = data[0];
    const uint64_t version = (pick & 1) ? 3 : 0;
    if (pick & 2)
        Computer(data + 1, size - 1, version);
    else
        View(data + 1, size - 1, version);
    return 0;
}
