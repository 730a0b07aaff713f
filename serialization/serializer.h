#pragma once
// The archive interfaces: Serialization::Serializer writes a record field by field under
// fixed names, Serialization::Deserializer reads it back in the same order. Every failure
// is thrown as Common::Error.
//
// Typed values: blob (byte vector), unsigned and signed 16-, 32- and 64-bit integers, double,
// narrow and wide strings, Common::Error, GUID, byte and bool. A typed write opens the field
// named by its description, writes the value as its content and closes it; a description
// with an empty name writes the value into the field that is open. Reads mirror the writes.
#include "common/error.h"
#include "common/guid.h"
#include "serialization/field_info.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Serialization {

namespace ErrorCode {
enum : uint32_t {
    // A field closed that is not the one opened last.
    kInconsistentSerialize = 0x9c0001,
    // A field opened that is not the next one, or closed that is not the one open.
    kInconsistentDeserialize = 0x9c0002,
    // A field opened where no element is open (an empty packet, or past the root).
    kNoMetaInfo = 0x9c0003,
    // A field whose content is not the value asked for (no number, no GUID, no Base64).
    kNoData = 0x9c0004,
    // No object could be made for a stored class number (catalogue text 2194).
    kCreateObjectFailed = 0x9c0005,
    // A stored class number of 0 (catalogue text 2198).
    kFactoryNotFound = 0x9c0006,
    // Bytes that are not a packet document.
    kInvalidPacket = 0x9c0007,
    // An enumeration value without a name, or a name without a value (logged, not thrown).
    kInvalidEnumValue = 0x9c0008,
    // A password field that does not decode.
    kPasswordField = 0x9c0009,
    // The value of an empty Core::Optional asked for (catalogue text 762).
    kOptionalIsNull = 0xac0001,
};

// Catalogue numbers of the texts above and of the registry destination's errors.
enum : uint32_t {
    kTextCreateObjectFailed = 2194,
    kTextFactoryNotFound = 2198,
    kTextOptionalIsNull = 762,
    kTextRegistryWriteFailed = 394,
    kTextRegistryValueDiffers = 395,
};
}  // namespace ErrorCode

// The texts of the archive errors.
extern const char kTextInconsistentSerialize[];    // "SERIALIZER_ERROR_META_INFO_INCONSISTENT_DURING_SERIALIZE"
extern const char kTextInconsistentDeserialize[];  // "SERIALIZER_ERROR_META_INFO_INCONSISTENT_DURING_DESERIALIZE"
extern const char kTextNoMetaInfo[];               // "SERIALIZER_ERROR_NO_META_INFO"
extern const char kTextNoData[];                   // "SERIALIZER_ERROR_NO_DATA"
extern const char kTextInvalidEnumValue[];         // "SERIALIZER_ERROR_INVALID_ENUM_VALUE"

class Serializer {
public:
    virtual void Write(const FieldInfo& field, const std::vector<uint8_t>& blob) = 0;
    virtual void Write(const FieldInfo& field, uint16_t value) = 0;
    virtual void Write(const FieldInfo& field, int16_t value) = 0;
    virtual void Write(const FieldInfo& field, const std::string& value) = 0;
    virtual void Write(const FieldInfo& field, int64_t value) = 0;
    virtual void Write(const FieldInfo& field, int32_t value) = 0;
    virtual void Write(const FieldInfo& field, uint64_t value) = 0;
    virtual void Write(const FieldInfo& field, double value) = 0;
    virtual void Write(const FieldInfo& field, uint32_t value) = 0;
    virtual void Write(const FieldInfo& field, const std::u16string& value) = 0;
    virtual void Write(const FieldInfo& field, const Common::Error& value) = 0;
    virtual void Write(const FieldInfo& field, const Common::GUID& value) = 0;
    virtual void Write(const FieldInfo& field, uint8_t value) = 0;
    virtual void Write(const FieldInfo& field, bool value) = 0;
    // A text literal would otherwise become a bool.
    void Write(const FieldInfo&, const char*) = delete;
    void Write(const FieldInfo&, const char16_t*) = delete;

    // The document written so far.
    virtual std::vector<uint8_t> GetOutput() = 0;
    virtual ~Serializer() = default;

    // Opens a field inside the current one and makes it current; an empty name does nothing.
    virtual void BeginField(const FieldInfo& field) = 0;
    // Returns to the enclosing field; kInconsistentSerialize when `field` is not the one
    // opened last.
    virtual void EndField(const FieldInfo& field) = 0;

    // The flags word: the record version in force while writing, 0 after construction.
    virtual void SetFlags(uint64_t flags) = 0;
    virtual uint64_t GetFlags() const = 0;
};

class Deserializer {
public:
    virtual void Read(const FieldInfo& field, std::vector<uint8_t>& blob) = 0;
    virtual void Read(const FieldInfo& field, uint16_t& value) = 0;
    virtual void Read(const FieldInfo& field, int16_t& value) = 0;
    virtual void Read(const FieldInfo& field, std::string& value) = 0;
    virtual void Read(const FieldInfo& field, int64_t& value) = 0;
    virtual void Read(const FieldInfo& field, int32_t& value) = 0;
    virtual void Read(const FieldInfo& field, uint64_t& value) = 0;
    virtual void Read(const FieldInfo& field, double& value) = 0;
    virtual void Read(const FieldInfo& field, uint32_t& value) = 0;
    virtual void Read(const FieldInfo& field, std::u16string& value) = 0;
    virtual void Read(const FieldInfo& field, Common::Error& value) = 0;
    virtual void Read(const FieldInfo& field, Common::GUID& value) = 0;
    virtual void Read(const FieldInfo& field, uint8_t& value) = 0;
    virtual void Read(const FieldInfo& field, bool& value) = 0;

    virtual ~Deserializer() = default;

    // Takes the next unread field of the current one and enters it when it bears the
    // name; the field taken counts as read either way (kInconsistentDeserialize when it
    // has another name or none is left, kNoMetaInfo when nothing is open). An empty name
    // does nothing.
    virtual void BeginField(const FieldInfo& field) = 0;
    // Leaves the current field after checking that it is `field`; unread fields inside it
    // are passed over.
    virtual void EndField(const FieldInfo& field) = 0;
    // The version in force: that of the innermost open field, inherited from the enclosing
    // one when it has none; kInconsistentDeserialize when nothing is open.
    virtual uint64_t GetCurrentVersion() const = 0;
    // The next unread field of the current one (its name, version 0, no attributes),
    // without taking it; an empty name when none is left or nothing is open.
    virtual FieldInfo GetNextFieldInfo() const = 0;

    std::string GetNextFieldName() const { return GetNextFieldInfo().Name; }
    FieldInfo PeekField() const { return GetNextFieldInfo(); }
};

// Throws the archive error `code` with its text; `field` names the field concerned.
[[noreturn]] void ThrowArchiveError(uint64_t site, uint32_t code, const std::string& field);

}  // namespace Serialization
