// Feeds arbitrary bytes, as a reply body or a packet in either form, to every reader of the
// archive client: the archive, slice, settings, clean-up and file-manager records and their
// lists, the cipher and the browse filter by name (each inside a field, at version 0, where
// fields are tolerated one by one, and at version 3, where every field is required), and
// the replies of the archive manager's requests that read results back (the browsing
// requests' disk layout, items and lists of paths among them). The first byte
// picks the reader and the version, the rest is the packet. Nothing may crash, allocate
// without bound or fail other than by Common::Error; a reply's failure is the call's result.
// A record that was read is written again; that must read back at version 3 and write the
// same bytes once more.
#include "binding/testing/loopback.h"
#include "clients/archive/archive_requests.h"
#include "clients/archive/file_records.h"
#include "common/testing/temp_dir.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace Serialization;

bool Written(const std::function<void(Serializer&)>& write, std::vector<uint8_t>& out)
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

template <class T>
bool Read(const uint8_t* data, size_t size, uint64_t version, Deserializer& (*load)(Deserializer&, T&), T& value)
{
    try {
        auto d = CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), version);
        DeserializerFieldScope field(*d, "f");
        load(*d, value);
        field.Close();
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

// Reads the record in the field "f", writes it, reads that at version 3 and writes it again.
template <class T>
void Check(const uint8_t* data, size_t size, uint64_t version, Serializer& (*save)(Serializer&, const T&),
           Deserializer& (*load)(Deserializer&, T&))
{
    T value{};
    if (!Read(data, size, version, load, value))
        return;
    auto write = [&](Serializer& s) {
        SerializerFieldScope field(s, "f");
        save(s, value);
        field.Close();
    };
    std::vector<uint8_t> first, second;
    if (!Written(write, first))
        return;
    T again{};
    if (!Read(first.data(), first.size(), 3, load, again))
        std::abort();
    value = again;
    if (!Written(write, second) || second != first)
        std::abort();
}

// A reply of the method read into the request's variables at the version.
void Reply(const uint8_t* data, size_t size, uint64_t version, uint32_t method)
{
    using namespace ArchiveManagement;
    UriList uris{u"a"};
    std::vector<ArchiveInfo> archives(1);
    std::vector<SliceInfo> slices(1);
    ArchiveInfo archive;
    DiskManagement::Computer computer;
    std::vector<FileManagement::Item> items(1);
    FileManagement::Item item;
    std::vector<UriList> subPaths(1);
    std::u16string uri = u"u";
    const Common::Credentials credentials;
    RequestHolder r;
    switch (method) {
    case 0: MakeGetArchivesUriRequest(r, uri, credentials, ArchiveFilter(), uris); break;
    case 1: MakeGetArchivesInfoRequest(r, uris, credentials, archives); break;
    case 2: MakeGetSlicesUriRequest(r, uri, uri, credentials, SliceFilter(), uris); break;
    case 3: MakeGetSlicesInfoRequest(r, uris, uri, credentials, GetSlicesInfoOptions(), slices); break;
    case 4: MakeCreateArchiveRequest(r, uri, credentials, 1, ArchiveSettings(), uri); break;
    case 5: MakeFindArchiveRequest(r, uri, uri, credentials, archive); break;
    case 6:
        MakeExportRequest(r, uris, credentials, uri, uri, credentials, uri, ArchiveSettings(), uri);
        version = 3;
        break;
    case 7:
        MakeCreateArchive2Request(r, uri, credentials, 1, ArchiveSettings(), Core::Optional<ArchiveSecurity>(), uri);
        version = 3;
        break;
    case 8: MakeGetComputerRequest(r, uri, uri, credentials, computer); break;
    case 9: MakeGetFileItemsRequest(r, uri, uri, credentials, uri, FileManagement::FILES, items); break;
    case 10: MakeGetFileItemInfoRequest(r, uri, uri, credentials, uri, FileManagement::GetFileInfoOptions(), item); break;
    default: MakeResolveFileItemsRequest(r, uri, uri, credentials, uris, subPaths); break;
    }
    if (!r)
        std::abort();
    r->SetSelectedVersion(version);
    std::vector<uint8_t> body(data, data + size);
    std::unique_ptr<Communication::ReplyMessage> reply;
    try {
        reply = BindingTesting::MakeReply(Common::Error(), body);
    } catch (const Common::Error&) {
        return;
    }
    Common::Error result;
    r->ReadReply(result, *reply);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("archive-reply-fuzz-");
    if (!state.Made())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ArchiveManagement;
    using namespace FileManagement;
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t pick = data[0];
    const uint64_t version = (pick & 1) ? 3 : 0;
    const uint8_t* packet = data + 1;
    const size_t length = size - 1;
    switch ((pick >> 1) % 24) {
    case 0: Check(packet, length, version, SerializeArchiveInfo, DeserializeArchiveInfo); break;
    case 1: Check(packet, length, version, SerializeSliceInfo, DeserializeSliceInfo); break;
    case 2: Check(packet, length, version, SerializeArchiveSettings, DeserializeArchiveSettings); break;
    case 3: Check(packet, length, version, SerializeDeleteSliceFilter, DeserializeDeleteSliceFilter); break;
    case 4: Check(packet, length, version, SerializeArchiveEncryptionAlgorithm, DeserializeArchiveEncryptionAlgorithm); break;
    case 5: Check(packet, length, version, SerializeArchiveInfoVector, DeserializeArchiveInfoVector); break;
    case 6: Check(packet, length, version, SerializeSliceInfoVector, DeserializeSliceInfoVector); break;
    case 7: Check(packet, length, version, SaveFileItem, LoadFileItem); break;
    case 8: Check(packet, length, version, SerializeItemVector, DeserializeItemVector); break;
    case 9: Check(packet, length, version, SaveGetFileInfoOptions, LoadGetFileInfoOptions); break;
    case 10: Check(packet, length, version, SaveStringMap, LoadStringMap); break;
    case 11: Check(packet, length, version, SaveBrowseFilter, LoadBrowseFilter); break;
    default: Reply(packet, length, version ? 3 : 1, ((pick >> 1) % 24) - 12); break;
    }
    return 0;
}
