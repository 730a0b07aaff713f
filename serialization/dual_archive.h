#pragma once
// Dual archives: a record written or read in two forms at once. Each typed field is handed,
// under its dotted path (the names of the open fields and of the field, joined by "."), to a
// second party as text: a destination that mirrors what is written, or a source whose
// value, when it has one, is the result of the read. Fields, flags and output are the
// primary archive's.
#include "serialization/serializer.h"

#include <memory>
#include <string>
#include <vector>

namespace Serialization {

// The type of a typed field, as a destination or source is told it.
enum class ValueKind : uint32_t {
    Blob,
    UInt16,
    Int16,
    String,
    Int64,
    Int32,
    UInt64,
    Double,
    UInt32,
    WString,
    Error,
    Guid,
    UInt8,
    Bool,
};

// Values as the text forms of value_text.h.
class Destination {
public:
    virtual ~Destination() = default;
    virtual void Put(const std::string& path, ValueKind kind, const std::u16string& text) = 0;
};

class Source {
public:
    virtual ~Source() = default;
    // True with the value's text when the source has a value for the path.
    virtual bool Get(const std::string& path, ValueKind kind, std::u16string& text) = 0;
};

// Turns the dotted path of a field into the path under which a source or destination
// keeps it; this one changes nothing.
class PathTransformer {
public:
    virtual ~PathTransformer() = default;
    virtual std::string Transform(const std::string& path) const { return path; }
};

class DualSerializer : public Serializer {
public:
    // Both parties are required.
    DualSerializer(std::unique_ptr<Serializer> primary, std::unique_ptr<Destination> destination);

    // The destination first, then the primary.
    void Write(const FieldInfo& field, const std::vector<uint8_t>& blob) override;
    void Write(const FieldInfo& field, uint16_t value) override;
    void Write(const FieldInfo& field, int16_t value) override;
    void Write(const FieldInfo& field, const std::string& value) override;
    void Write(const FieldInfo& field, int64_t value) override;
    void Write(const FieldInfo& field, int32_t value) override;
    void Write(const FieldInfo& field, uint64_t value) override;
    void Write(const FieldInfo& field, double value) override;
    void Write(const FieldInfo& field, uint32_t value) override;
    void Write(const FieldInfo& field, const std::u16string& value) override;
    void Write(const FieldInfo& field, const Common::Error& value) override;
    void Write(const FieldInfo& field, const Common::GUID& value) override;
    void Write(const FieldInfo& field, uint8_t value) override;
    void Write(const FieldInfo& field, bool value) override;
    using Serializer::Write;

    std::vector<uint8_t> GetOutput() override { return m_primary->GetOutput(); }
    void BeginField(const FieldInfo& field) override;
    void EndField(const FieldInfo& field) override;
    void SetFlags(uint64_t flags) override { m_primary->SetFlags(flags); }
    uint64_t GetFlags() const override { return m_primary->GetFlags(); }

private:
    template <class T>
    void Pass(const FieldInfo& field, ValueKind kind, const std::u16string& text, const T& value);

    std::unique_ptr<Serializer> m_primary;
    std::unique_ptr<Destination> m_destination;
    std::vector<std::string> m_open;
};

class DualDeserializer : public Deserializer {
public:
    DualDeserializer(std::unique_ptr<Deserializer> primary, std::unique_ptr<Source> source);

    // The source first: when it has the value (and its text converts to the field's type)
    // that is the result, and the primary reads the field into a scratch value to stay in
    // step; the primary's error is then dropped, since the value is known. Otherwise the
    // primary reads into the result. A source text that does not convert is logged and
    // left aside.
    void Read(const FieldInfo& field, std::vector<uint8_t>& blob) override;
    void Read(const FieldInfo& field, uint16_t& value) override;
    void Read(const FieldInfo& field, int16_t& value) override;
    void Read(const FieldInfo& field, std::string& value) override;
    void Read(const FieldInfo& field, int64_t& value) override;
    void Read(const FieldInfo& field, int32_t& value) override;
    void Read(const FieldInfo& field, uint64_t& value) override;
    void Read(const FieldInfo& field, double& value) override;
    void Read(const FieldInfo& field, uint32_t& value) override;
    void Read(const FieldInfo& field, std::u16string& value) override;
    void Read(const FieldInfo& field, Common::Error& value) override;
    void Read(const FieldInfo& field, Common::GUID& value) override;
    void Read(const FieldInfo& field, uint8_t& value) override;
    void Read(const FieldInfo& field, bool& value) override;

    void BeginField(const FieldInfo& field) override;
    void EndField(const FieldInfo& field) override;
    uint64_t GetCurrentVersion() const override { return m_primary->GetCurrentVersion(); }
    FieldInfo GetNextFieldInfo() const override { return m_primary->GetNextFieldInfo(); }

private:
    template <class T, class Convert>
    void Take(const FieldInfo& field, ValueKind kind, T& value, Convert convert);

    std::unique_ptr<Deserializer> m_primary;
    std::unique_ptr<Source> m_source;
    std::vector<std::string> m_open;
};

// The path of a field below the open fields: the non-empty names joined by ".".
std::string DottedPath(const std::vector<std::string>& open, const FieldInfo& field);

// The dual archives over a primary archive and its second party. A failure releases both.
std::unique_ptr<DualSerializer> MakeDualSerializer(std::unique_ptr<Serializer> primary,
                                                   std::unique_ptr<Destination> destination);
std::unique_ptr<DualDeserializer> MakeDualDeserializer(std::unique_ptr<Deserializer> primary,
                                                       std::unique_ptr<Source> source);

}  // namespace Serialization
