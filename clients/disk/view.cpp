/*
 * Gives the disk task view its written and read form, and the backup encryption parameters their
 * written form only. The view's fields are listed once, in ViewFields, and the field object passed
 * in decides what is done with each. The encryption types are written by hand, from the parameters
 * down to the single recipient.
 */
#include "clients/disk/view.h"

namespace DiskManagement {

namespace {

const Serialization::EnumName kCryptoAlgorithmNames[] = {
    {CRYPT_NONE, "CRYPT_NONE"},
    {CRYPT_AES128, "CRYPT_AES128"},
    {CRYPT_AES192, "CRYPT_AES192"},
    {CRYPT_AES256, "CRYPT_AES256"},
};

// R is deduced as View or const View, so one list can serve reading and writing. Password goes
// through its own call, so it is not handled as plain text.
template <class R, class F>
void ViewFields(R& v, const F& f)
{
    f("Script", v.Script);
    f("SourceArchiveUri", v.SourceArchiveUri);
    f("Target", v.Target);
    f("Source", v.Source);
    f("ID", v.ID);
    f("CryptoInformation", v.CryptoInformation);
    f.Password("Password", v.Password);
    f("LoginCredentials", v.LoginCredentials);
    f("VerifyBefore", v.VerifyBefore);
    f("VerifyAfter", v.VerifyAfter);
    f("TargetIdentifier", v.TargetIdentifier);
}

}  // namespace

DISK_MANAGEMENT_RECORD_IO(View)

Serialization::Serializer& SerializeCryptoInformation(Serialization::Serializer& s, const CryptoInformation& v)
{
    Serialization::SaveField(s, "Algorithm", v.Algorithm);
    Serialization::SaveField(s, "Recipients", v.Recipients);
    return s;
}

DISK_MANAGEMENT_ENUM_IO(CryptoAlgorithm, "Algorithm", kCryptoAlgorithmNames)

Serialization::Serializer& SerializeCryptoRecipients(Serialization::Serializer& s,
                                                     const std::vector<CryptoRecipient>& v)
{
    Serialization::Save(s, v);
    return s;
}

Serialization::Serializer& SerializeCryptoRecipient(Serialization::Serializer& s, const CryptoRecipient& v)
{
    Detail::FieldWriter f{s};
    f("Certificate", v.Certificate);
    f.Password("Password", v.Password);
    return s;
}

}  // namespace DiskManagement
