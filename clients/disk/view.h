#pragma once
// DiskManagement::View: the disk task view, the one argument ("task") of the outside disk
// manager's "Perform" method. It names the disk manager's script of the task, the source
// archive, the target and source disk layouts, the archive's password and login
// credentials, two validation switches, opaque encryption information and the location of
// the target archive. The module fills none of it: the disk manager component makes the view
// and the disk applier sets its script.
//
// Secrets never travel in clear: "Password", the password of "LoginCredentials" and those of
// "TargetIdentifier" are written in the password-field form and decoded when read; writing
// works on copies. "TargetIdentifier" is a nested record under version 3. Writing and
// reading follow record_form.h; inside a "Perform" request the view stands in a "ptr_value"
// under version 3, where every field is required.
//
// DiskManagement::CryptoInformation, the encryption parameters of a backup (its cipher and
// recipients), is only written here: the file-backup parameters and the disk applier's
// backup options carry it. Each recipient is an "item" under version 1, its certificate as
// Base64 of its bytes and its password in the password-field form.
#include "clients/disk/computer.h"
#include "clients/disk/disk_records.h"
#include "common/credentials.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace DiskManagement {

struct View {
    // The disk manager's own text, carried as bytes.
    std::string Script;
    std::u16string SourceArchiveUri;
    boost::shared_ptr<Computer> Target;
    boost::shared_ptr<Computer> Source;
    uint32_t ID = 0;
    // Opaque bytes for the disk manager.
    std::vector<uint8_t> CryptoInformation;
    std::u16string Password;
    Common::Credentials LoginCredentials;
    bool VerifyBefore = false;
    bool VerifyAfter = false;
    ArchiveLocation TargetIdentifier;
};

Serialization::Serializer& SerializeView(Serialization::Serializer& s, const View& v);
Serialization::Deserializer& DeserializeView(Serialization::Deserializer& d, View& v);

enum CryptoAlgorithm : uint32_t {
    CRYPT_NONE = 0,
    CRYPT_AES128 = 1,
    CRYPT_AES192 = 2,
    CRYPT_AES256 = 3,
};

struct CryptoRecipient {
    std::vector<uint8_t> Certificate;
    std::u16string Password;
};

struct CryptoInformation {
    CryptoAlgorithm Algorithm = CRYPT_NONE;
    std::vector<CryptoRecipient> Recipients;
};

// "Algorithm" (holding the cipher's own field "Algorithm") and "Recipients".
Serialization::Serializer& SerializeCryptoInformation(Serialization::Serializer& s, const CryptoInformation& v);
// The field "Algorithm" holding the cipher's name; a value without one is written as its
// decimal text after a level-3 log (0x9c0008). The reader mirrors it as the enumerations of
// disk_records.h are read.
Serialization::Serializer& SerializeCryptoAlgorithm(Serialization::Serializer& s, CryptoAlgorithm v);
Serialization::Deserializer& DeserializeCryptoAlgorithm(Serialization::Deserializer& d, CryptoAlgorithm& v);
// "vector" with one "item" of version 1 per recipient.
Serialization::Serializer& SerializeCryptoRecipients(Serialization::Serializer& s,
                                                     const std::vector<CryptoRecipient>& v);
// "Certificate" and "Password".
Serialization::Serializer& SerializeCryptoRecipient(Serialization::Serializer& s, const CryptoRecipient& v);

// The version of a recipient's "item".
constexpr uint64_t kCryptoRecipientVersion = 1;

}  // namespace DiskManagement

DISK_MANAGEMENT_FORM(View, DiskManagement::kRecordVersion)
DISK_MANAGEMENT_FORM(CryptoAlgorithm, 0)
DISK_MANAGEMENT_WRITE_ONLY_FORM(CryptoRecipient, DiskManagement::kCryptoRecipientVersion)
DISK_MANAGEMENT_WRITE_ONLY_FORM(CryptoInformation, 0)
