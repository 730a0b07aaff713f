#include "configuration/records/record_fields.h"

#include "serialization/credential_pair.h"

namespace ConfigurationManagement {
namespace Detail {

void SaveCredentials(Serializer& s, const char* name, const Common::Credentials& credentials)
{
    Serialization::SerializerFieldScope scope(s, name);
    Serialization::SerializeCredentialPair(s, credentials);
    scope.Close();
}

void LoadCredentials(Deserializer& d, const char* name, uint64_t requiredFrom, Common::Credentials& credentials)
{
    LoadNested(d, name, requiredFrom, credentials, Serialization::DeserializeCredentialPair);
}

}  // namespace Detail
}  // namespace ConfigurationManagement
