#pragma once
// Two members of a policy: where its archive lives (PolicyDestination, the "Destination")
// and its status numbers (PolicyStatus, the "Statistics"). No field carries a version of
// its own; every field must be present from version 1 on.
//
//   PolicyDestination: "UsePolicyCredentials" bool, "Account" (the credential pair,
//     "UserName" and "Password" in the password-field form), "LocationUri" (the text of a
//     location, kept as it is read), "LocationUriType" (a u32 as the field's text),
//     "ArchiveName", "ArchiveComments".
//   PolicyStatus: "Status" and "State" (u32s as the fields' texts), "IsApplied",
//     "IsInherited", "LastRunTime" (i64).
#include "common/credentials.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <string>

namespace PolicyManagement {

struct PolicyDestination {
    bool UsePolicyCredentials = true;
    Common::Credentials Account;
    std::u16string LocationUri;
    uint32_t LocationUriType = 0;
    std::u16string ArchiveName;
    std::u16string ArchiveComments;
};

// The numbers a new policy or backup plan starts with.
constexpr uint32_t kInitialStatus = 3;
constexpr uint32_t kInitialState = 16;

struct PolicyStatus {
    uint32_t Status = kInitialStatus;
    uint32_t State = kInitialState;
    bool IsApplied = true;
    bool IsInherited = false;
    int64_t LastRunTime = 0;
};

Serialization::Serializer& SavePolicyDestination(Serialization::Serializer& s, const PolicyDestination& r);
Serialization::Deserializer& LoadPolicyDestination(Serialization::Deserializer& d, PolicyDestination& r);
Serialization::Serializer& SavePolicyStatus(Serialization::Serializer& s, const PolicyStatus& r);
Serialization::Deserializer& LoadPolicyStatus(Serialization::Deserializer& d, PolicyStatus& r);

}  // namespace PolicyManagement
