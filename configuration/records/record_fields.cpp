/*
 * Implements the field operations that need more than a plain value read or write, putting
 * passwords and credential pairs into their encoded forms and taking them back out.
 */
#include "configuration/records/record_fields.h"

#include "serialization/credential_pair.h"

namespace ConfigurationManagement {
namespace Detail {

void FieldWriter::Secret(const char* name, uint64_t, const std::u16string& value)
{
    m_s.Write(name, Serialization::EncodePassword(value));
}

void FieldWriter::Credentials(const char* name, uint64_t, const Common::Credentials& value)
{
    // This scope is given no version, so the pair is written under the word in force.
    Serialization::SerializerFieldScope scope(m_s, name);
    Serialization::SerializeCredentialPair(m_s, value);
    scope.Close();
}

void FieldReader::Secret(const char* name, uint64_t requiredFrom, std::u16string& value)
{
    // Decoding inside the guarded call makes its Common::Error count as a failure of the field.
    Serialization::TolerantRead(m_d, requiredFrom, [&] {
        std::u16string field;
        m_d.Read(name, field);
        value = Serialization::DecodePassword(field);
    });
}

void FieldReader::Credentials(const char* name, uint64_t requiredFrom, Common::Credentials& value)
{
    InField(name, requiredFrom, [&] { Serialization::DeserializeCredentialPair(m_d, value); });
}

}  // namespace Detail
}  // namespace ConfigurationManagement
