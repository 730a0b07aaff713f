// Feeds arbitrary bytes to the readers of a stored policy's "Data": the packet (binary or
// text form) is read as the store reads it, once masked and once with a password map, and its
// "SerializedObject" once more through each of the six backup-source readers. Nothing may
// crash, allocate without bound or fail other than by Common::Error. A source that reads is
// written again, read back and written once more: the two writings must be the same bytes.
#include "policy/sources/backup_sources.h"
#include "policy/store/packed_object.h"
#include "serialization/credential_pair.h"
#include "serialization/object_factory.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace PolicyManagement;

const bool kRegistered = [] {
    RegisterPolicyFactories();
    return true;
}();

template <class T>
void ReadSource(const std::vector<uint8_t>& bytes)
{
    T read;
    Managed::UnpackSerializedObject(bytes, [&](Serialization::Deserializer& d) { read.Deserialize(d); });
    std::vector<uint8_t> first;
    try {
        first = Managed::PackSerializedObject([&](Serialization::Serializer& s) { read.Serialize(s); });
    } catch (const Common::Error&) {
        return;  // text that XML cannot carry: the writer refuses it
    }
    T back;
    Managed::UnpackSerializedObject(first, [&](Serialization::Deserializer& d) { back.Deserialize(d); });
    if (Managed::PackSerializedObject([&](Serialization::Serializer& s) { back.Serialize(s); }) != first)
        std::abort();
}

void Guarded(const std::function<void()>& read)
{
    try {
        read();
    } catch (const Common::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)kRegistered;
    const std::vector<uint8_t> bytes(data, data + size);
    Guarded([&] {
        CustomSerialization::SafeReader reader;
        CustomSerialization::CredentialsHandlerScope scope(reader);
        Policy policy;
        Managed::UnpackSerializedObject(bytes, [&](Serialization::Deserializer& d) { LoadPolicy(d, policy); });
    });
    Guarded([&] {
        CustomSerialization::FullAccessReader reader({{u"1", u"pw-1"}, {u"3", u"pw-3"}});
        CustomSerialization::CredentialsHandlerScope scope(reader);
        Policy policy;
        Managed::UnpackSerializedObject(bytes, [&](Serialization::Deserializer& d) { LoadPolicy(d, policy); });
    });
    Guarded([&] { ReadSource<DiskBackupSourceData>(bytes); });
    Guarded([&] { ReadSource<CentralizedDiskBackupRules>(bytes); });
    Guarded([&] { ReadSource<FileBackupSourceData>(bytes); });
    Guarded([&] { ReadSource<CentralizedFileBackupRules>(bytes); });
    Guarded([&] { ReadSource<VmBackupSourceData>(bytes); });
    Guarded([&] { ReadSource<GroupVmBackupRules>(bytes); });
    return 0;
}
