#pragma once
// Scopes over the archives: a field scope opens a field and closes it when it ends, also
// while an error passes; an error of the closing is logged at level 4 and dropped, since a
// destructor cannot throw and the first error is the one that tells. A flags scope sets
// the serializer's record version for a nested record and puts the former one back.
#include "serialization/serializer.h"

namespace Serialization {

class SerializerFieldScope {
public:
    SerializerFieldScope(Serializer& serializer, const FieldInfo& field);
    ~SerializerFieldScope();
    SerializerFieldScope(const SerializerFieldScope&) = delete;
    SerializerFieldScope& operator=(const SerializerFieldScope&) = delete;

    // The field stays open: whoever dismissed the scope closes it.
    void Dismiss() { m_active = false; }
    // Closes the field now; an error is thrown to the caller.
    void Close();

private:
    Serializer& m_serializer;
    FieldInfo m_field;
    bool m_active = true;
};

class DeserializerFieldScope {
public:
    DeserializerFieldScope(Deserializer& deserializer, const FieldInfo& field);
    ~DeserializerFieldScope();
    DeserializerFieldScope(const DeserializerFieldScope&) = delete;
    DeserializerFieldScope& operator=(const DeserializerFieldScope&) = delete;

    void Dismiss() { m_active = false; }
    void Close();

private:
    Deserializer& m_deserializer;
    FieldInfo m_field;
    bool m_active = true;
};

// Sets the flags word to `wanted` when it is not 0 and differs from the word in force; it
// is then active and puts the former word back when it ends. A nested record of version V
// is written as: SerializerFlagsScope s(ser, V); field version s.IsActive() ? V : 0.
class SerializerFlagsScope {
public:
    SerializerFlagsScope(Serializer& serializer, uint64_t wanted);
    ~SerializerFlagsScope();
    SerializerFlagsScope(const SerializerFlagsScope&) = delete;
    SerializerFlagsScope& operator=(const SerializerFlagsScope&) = delete;

    bool IsActive() const { return m_active; }
    // The version the field of the nested record carries.
    uint64_t FieldVersion() const { return m_active ? m_wanted : 0; }

private:
    Serializer& m_serializer;
    uint64_t m_saved;
    uint64_t m_wanted;
    bool m_active;
};

// A field of a record written under its own version V: the flags scope and the field
// scope together.
class SerializerRecordScope {
public:
    SerializerRecordScope(Serializer& serializer, const std::string& name, uint64_t version)
        : m_flags(serializer, version), m_field(serializer, FieldInfo(name, m_flags.FieldVersion()))
    {
    }
    void Close() { m_field.Close(); }

private:
    SerializerFlagsScope m_flags;
    SerializerFieldScope m_field;
};

// The tolerant read of one field of a record: `read` runs; a Common::Error from it is
// dropped (the field keeps what it held) when the version in force is below `threshold`,
// and passed on otherwise. A threshold of 1 drops errors only at version 0.
template <class F>
void TolerantRead(Deserializer& deserializer, uint64_t threshold, F read)
{
    try {
        read();
    } catch (const Common::Error&) {
        if (deserializer.GetCurrentVersion() >= threshold)
            throw;
    }
}

}  // namespace Serialization
