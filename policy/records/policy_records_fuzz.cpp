// Feeds arbitrary bytes to the packet reader and reads policy member records from what it
// accepts, at version 0 (every field tolerated) and at version 3 (the first failure ends the
// record). Each element of the packet's root names the record read from it; other elements
// are passed over. Nothing may crash, allocate without bound or fail other than by
// Common::Error. A record that reads is written again, read back and written once more:
// the two writings must be the same bytes.
#include "common/testing/temp_dir.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy.h"
#include "policy/records/policy_members.h"
#include "policy/records/scheme_members.h"
#include "policy/records/small_records.h"
#include "policy/records/testing/test_source.h"
#include "policy/records/triggers.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace PolicyManagement;
using Serialization::Deserializer;
using Serialization::Serializer;

typedef std::function<void(Deserializer&)> ReadRecord;

std::vector<uint8_t> WriteAt3(const std::function<void(Serializer&)>& save)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlBinary);
    s->SetFlags(3);
    Serialization::SerializerFieldScope field(*s, "R");
    save(*s);
    field.Close();
    return s->GetOutput();
}

template <class T>
ReadRecord Case(Serializer& (*save)(Serializer&, const T&), Deserializer& (*load)(Deserializer&, T&))
{
    return [save, load](Deserializer& d) {
        T read;
        load(d, read);
        std::vector<uint8_t> first;
        try {
            first = WriteAt3([&](Serializer& s) { save(s, read); });
        } catch (const Common::Error&) {
            return;  // text that XML cannot carry: the writer refuses it
        }
        T back;
        auto again = Serialization::CreateXMLPacketDeserializer(first.data(), static_cast<uint32_t>(first.size()), 3);
        Serialization::DeserializerFieldScope field(*again, "R");
        load(*again, back);
        field.Close();
        if (WriteAt3([&](Serializer& s) { save(s, back); }) != first)
            std::abort();
    };
}

const std::map<std::string, ReadRecord>& Cases()
{
    static const std::map<std::string, ReadRecord> cases = {
        {"BackupTypeSchedules", Case<BackupTypeSchedules>(SaveBackupTypeSchedules, LoadBackupTypeSchedules)},
        {"RetentionRules", Case<RetentionRules>(SaveRetentionRules, LoadRetentionRules)},
        {"BackupSchemeParams", Case<BackupSchemeParams>(SaveBackupSchemeParams, LoadBackupSchemeParams)},
        {"ConversionSchedule", Case<ConversionSchedule>(SaveConversionSchedule, LoadConversionSchedule)},
        {"ArchiveValidation", Case<ArchiveValidation>(SaveArchiveValidation, LoadArchiveValidation)},
        {"PolicyDestination", Case<PolicyDestination>(SavePolicyDestination, LoadPolicyDestination)},
        {"PolicyStatus", Case<PolicyStatus>(SavePolicyStatus, LoadPolicyStatus)},
        {"SourceVolume", Case<SourceVolume>(SaveSourceVolume, LoadSourceVolume)},
        {"SourceFileItem", Case<SourceFileItem>(SaveSourceFileItem, LoadSourceFileItem)},
        {"CentralizedDiskRule", Case<CentralizedDiskRule>(SaveCentralizedDiskRule, LoadCentralizedDiskRule)},
        {"VmPropertyRule", Case<VmPropertyRule>(SaveVmPropertyRule, LoadVmPropertyRule)},
        {"CentralizedFileRule", Case<CentralizedFileRule>(SaveCentralizedFileRule, LoadCentralizedFileRule)},
        {"SyntheticBackupOptions", Case<SyntheticBackupOptions>(SaveSyntheticBackupOptions, LoadSyntheticBackupOptions)},
        {"InstancePolicyInfo", Case<InstancePolicyInfo>(SaveInstancePolicyInfo, LoadInstancePolicyInfo)},
        {"BackupScheme", Case<BackupScheme>(SaveBackupScheme, LoadBackupScheme)},
        {"SourceContent", Case<SourceContent>(SaveSourceContent, LoadSourceContent)},
        {"ConversionToVM", Case<ConversionToVM>(SaveConversionToVM, LoadConversionToVM)},
        {"Policy", Case<Policy>(SavePolicy, LoadPolicy)},
        {"PolicyFilter",
         [](Deserializer& d) {
             PolicyFilter filter;
             LoadPolicyFilter(d, filter);
         }},
        {"GetPolicyListFilter",
         [](Deserializer& d) {
             GetPolicyListFilter filter;
             LoadGetPolicyListFilter(d, filter);
         }},
    };
    return cases;
}

void ReadRecords(const uint8_t* data, size_t size, uint64_t baseVersion)
{
    std::unique_ptr<Deserializer> d;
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
        try {
            Serialization::DeserializerFieldScope field(*d, name);
            if (found != Cases().end())
                found->second(*d);
            field.Close();
        } catch (const Common::Error&) {
            continue;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("policy-records-fuzz-");
    if (!state.Made())
        std::abort();
    // Source descriptions of class 5 read as the test file source.
    PolicyTesting::RegisterTestSource();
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
