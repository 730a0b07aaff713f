/*
 * Writes and reads the two policy members one field after another through the serializer helpers.
 * The load functions ask for the fields in the order in which the save functions write them, and
 * the guarded reads pass 1 as their threshold. At version 0 a missing field is passed over and a
 * default record keeps its default; from version 1 on it ends the load with an error.
 */
#include "policy/records/policy_members.h"

#include "policy/records/scheme_members.h"
#include "serialization/generic_forms.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"

namespace PolicyManagement {

using Serialization::Deserializer;
using Serialization::Serializer;

Serializer& SavePolicyDestination(Serializer& s, const PolicyDestination& r)
{
    s.Write("UsePolicyCredentials", r.UsePolicyCredentials);
    {
        Serialization::SerializerFieldScope scope(s, "Account");
        Serialization::SerializeCredentialPair(s, r.Account);
        scope.Close();
    }
    s.Write("LocationUri", r.LocationUri);
    Serialization::SaveUnnamedULongField(s, "LocationUriType", r.LocationUriType);
    s.Write("ArchiveName", r.ArchiveName);
    s.Write("ArchiveComments", r.ArchiveComments);
    return s;
}

Deserializer& LoadPolicyDestination(Deserializer& d, PolicyDestination& r)
{
    Serialization::LoadGuardedField(d, 1, "UsePolicyCredentials", r.UsePolicyCredentials);
    // The element and the credential pair inside it form one guarded step, under the same
    // threshold as the plain fields around it.
    Serialization::TolerantRead(d, 1, [&] {
        Serialization::DeserializerFieldScope scope(d, "Account");
        Serialization::DeserializeCredentialPair(d, r.Account);
        scope.Close();
    });
    Serialization::LoadGuardedField(d, 1, "LocationUri", r.LocationUri);
    Serialization::LoadGuardedUnnamedULong(d, 1, "LocationUriType", r.LocationUriType);
    Serialization::LoadGuardedField(d, 1, "ArchiveName", r.ArchiveName);
    Serialization::LoadGuardedField(d, 1, "ArchiveComments", r.ArchiveComments);
    return d;
}

Serializer& SavePolicyStatus(Serializer& s, const PolicyStatus& r)
{
    Serialization::SaveUnnamedULongField(s, "Status", r.Status);
    Serialization::SaveUnnamedULongField(s, "State", r.State);
    s.Write("IsApplied", r.IsApplied);
    s.Write("IsInherited", r.IsInherited);
    s.Write("LastRunTime", r.LastRunTime);
    return s;
}

// Keep the order of SavePolicyStatus: a look-up uses up the element it meets even when the name
// differs, so at version 0 two swapped fields would both be lost.
Deserializer& LoadPolicyStatus(Deserializer& d, PolicyStatus& r)
{
    Serialization::LoadGuardedUnnamedULong(d, 1, "Status", r.Status);
    Serialization::LoadGuardedUnnamedULong(d, 1, "State", r.State);
    Serialization::LoadGuardedField(d, 1, "IsApplied", r.IsApplied);
    Serialization::LoadGuardedField(d, 1, "IsInherited", r.IsInherited);
    Serialization::LoadGuardedField(d, 1, "LastRunTime", r.LastRunTime);
    return d;
}

}  // namespace PolicyManagement
