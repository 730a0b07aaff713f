#pragma once
// Credentials in the archives and the password-field form.
//
// The password-field form is the one in which a password travels and is stored: an
// 11-character check prefix is put in front of the text, the UTF-16LE bytes are enciphered
// (AES-256-CBC, key material from a setting, docs/formats.md) and the cipher bytes are
// given as Base64. The same cipher, without prefix and Base64, serves byte vectors (private
// keys kept in records).
//
// The key material is the REG_SZ value "PasswordFieldKey" of
// HKEY_LOCAL_MACHINE\SOFTWARE\Vornite\Serialization, read once (as the service) on first
// use; without it the built-in default applies, which every peer of the agent uses too.
#include "common/credentials.h"
#include "serialization/optional.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Serialization {

extern const char16_t kPasswordFieldKeyPath[];   // SOFTWARE\Vornite\Serialization
extern const char16_t kPasswordFieldKeyValue[];  // "PasswordFieldKey"

// The password-field form of a text; the input is not changed.
std::u16string EncodePassword(const std::u16string& password);
// The text of a password field; empty gives empty. A field that is not Base64, does not
// decipher or lacks the check prefix is logged (without its content) and thrown as
// kPasswordField.
std::u16string DecodePassword(const std::u16string& field);
// The cipher of byte vectors; an empty vector gives an empty vector. Bytes that do not
// decipher are logged and thrown as kPasswordField.
std::vector<uint8_t> EncodePassword(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> DecodePassword(const std::vector<uint8_t>& bytes);

// Makes the next password operation read the key material setting again.
void ReloadPasswordFieldKey();

// "UserName" and "Password" (wide strings) inside the open field, the password in the
// password-field form. The writer hands a copy of the pair to the thread's credentials
// handler, if one is installed, and writes what the handler leaves in it; the reader
// decodes the pair, then hands it to the handler. The reader changes `credentials` only
// when both fields were read.
void SerializeCredentialPair(Serializer& serializer, const Common::Credentials& credentials);
void DeserializeCredentialPair(Deserializer& deserializer, Common::Credentials& credentials);

// The same with the user name in the password-field form as well. No record of the agent
// uses it: every credential pair, the disk model's included, encodes the password only.
void SerializeEncodedCredentialPair(Serializer& serializer, const Common::Credentials& credentials);
void DeserializeEncodedCredentialPair(Deserializer& deserializer, Common::Credentials& credentials);

// Optional credentials in the "optional_type" form. For a null optional the writer hands
// an empty pair to the handler, and so does the reader, so that handlers that number the
// pairs count the same pairs on both sides.
void SerializeOptionalCredentials(Serializer& serializer, const Core::Optional<Common::Credentials>& credentials);
void DeserializeOptionalCredentials(Deserializer& deserializer, Core::Optional<Common::Credentials>& credentials);

}  // namespace Serialization

namespace CustomSerialization {

class CredentialsHandler {
public:
    virtual ~CredentialsHandler() = default;
    virtual void Handle(Common::Credentials& pair) = 0;
};

// The calling thread's handler slot.
void InstallCredentialsHandler(CredentialsHandler* handler);
void RemoveCredentialsHandler();
CredentialsHandler* GetCredentialsHandler();

// Installs a handler for the scope's life and puts the former one back.
class CredentialsHandlerScope {
public:
    explicit CredentialsHandlerScope(CredentialsHandler& handler);
    ~CredentialsHandlerScope();
    CredentialsHandlerScope(const CredentialsHandlerScope&) = delete;
    CredentialsHandlerScope& operator=(const CredentialsHandlerScope&) = delete;

private:
    CredentialsHandler* m_previous;
};

// Pair number (decimal text, from "1") to password.
typedef std::map<std::u16string, std::u16string> PasswordMap;

// What stands in a stored record in place of a password: two characters U+0001.
extern const char16_t kMaskedPassword[];

// The handlers number the pairs 1, 2, ... in the order they meet them.
class NumberingHandler : public CredentialsHandler {
protected:
    std::u16string NextKey();

private:
    uint32_t m_count = 0;
};

// Packing a new record: each non-empty password goes into the map and is masked.
class PasswordCollector : public NumberingHandler {
public:
    void Handle(Common::Credentials& pair) override;
    const PasswordMap& Passwords() const { return m_map; }

private:
    PasswordMap m_map;
};

// Packing an updated record over a stored map: a masked password keeps the stored entry;
// another one is new: an empty one erases the entry, a non-empty one replaces it and is
// masked.
class PasswordMerger : public NumberingHandler {
public:
    explicit PasswordMerger(const PasswordMap& stored) : m_map(stored) {}
    void Handle(Common::Credentials& pair) override;
    const PasswordMap& Passwords() const { return m_map; }

private:
    PasswordMap m_map;
};

// Unpacking for callers that must not see passwords: each non-empty password is masked.
class SafeReader : public CredentialsHandler {
public:
    void Handle(Common::Credentials& pair) override;
};

// Unpacking with passwords: each password becomes the stored map's entry of its number,
// empty when there is none.
class FullAccessReader : public NumberingHandler {
public:
    explicit FullAccessReader(const PasswordMap& stored) : m_map(stored) {}
    void Handle(Common::Credentials& pair) override;

private:
    PasswordMap m_map;
};

}  // namespace CustomSerialization
