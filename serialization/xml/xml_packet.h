#pragma once
// The XML packet form of the archives: one document whose root element is "XML_SERIALIZER";
// a field is a child element named after it, with the attribute "version" (decimal) when
// its version is not 0, and a value is the text of its field's element. A field with an
// empty name makes no element: its value is the text of the enclosing element.
//
// Reading takes the fields of an element strictly in document order (see
// Serialization::Deserializer::BeginField), so a field missing in the middle of a record
// makes every later field of that record fail too; record readers that tolerate missing
// fields catch the error per field.
#include "serialization/serializer.h"

#include "common/xml/xml_parser.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Serialization {

// Flags of CreateXMLPacketSerializer. Unknown bits are ignored.
enum XmlPacketFlags : uint32_t {
    kXmlNoIndent = 0x1,     // the text on one line
    kXmlDeclaration = 0x2,  // the UTF-8 byte-order mark and the XML declaration first
    kXmlBinary = 0x8,       // the binary XML form ("BXML"); the other bits do not matter
};

extern const char kXmlPacketRoot[];  // "XML_SERIALIZER"

class XMLPacketSerializer : public Serializer {
public:
    explicit XMLPacketSerializer(uint32_t flags);
    ~XMLPacketSerializer() override;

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

    // The document: fields still open are written as they stand. A name or a text that
    // XML cannot carry (a control character, a lone surrogate) fails with the tag tree's
    // error 0x40007.
    std::vector<uint8_t> GetOutput() override;

    void BeginField(const FieldInfo& field) override;
    void EndField(const FieldInfo& field) override;
    void SetFlags(uint64_t flags) override { m_flags = flags; }
    uint64_t GetFlags() const override { return m_flags; }

private:
    void WriteText(const FieldInfo& field, std::u16string text);
    // Bytes as their Base64, which the tree holds as ASCII, without a UTF-16 copy.
    void WriteBase64(const FieldInfo& field, const std::vector<uint8_t>& bytes);
    xml_parser::tag* Open(const FieldInfo& field);

    uint32_t m_format;
    uint64_t m_flags = 0;
    std::unique_ptr<xml_parser::tag> m_root;
    // The open fields, innermost last, with the descriptions they were opened with.
    std::vector<std::pair<xml_parser::tag*, FieldInfo>> m_open;
};

class XMLPacketDeserializer : public Deserializer {
public:
    // Parses the packet (text or binary form); kInvalidPacket when the bytes are no
    // document or its root is not "XML_SERIALIZER". No bytes at all give an empty packet:
    // every field read then fails with kNoMetaInfo.
    XMLPacketDeserializer(const void* data, size_t size, uint64_t baseVersion);
    // The same over bytes that the parse may use as its working buffer in place of a copy
    // (xml_parser::parse_in_place, which also lends the byte behind them, data[size]): for
    // a caller that owns them and reads them no more. They hold no packet afterwards,
    // whatever the outcome; the errors are the same.
    struct InPlace {};
    XMLPacketDeserializer(InPlace, void* data, size_t size, uint64_t baseVersion);
    ~XMLPacketDeserializer() override;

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
    uint64_t GetCurrentVersion() const override;
    FieldInfo GetNextFieldInfo() const override;

private:
    // `writable` is null, or `data` as the parse's working buffer.
    void Load(const void* data, uint8_t* writable, size_t size, uint64_t baseVersion);

    struct Frame {
        const xml_parser::tag* element;
        size_t next;  // the first unread child
        uint64_t version;
    };
    // Enters the field, hands its element to `read` and leaves it, also when `read`
    // throws, so that the next read finds its field.
    template <class F>
    void ReadElement(const FieldInfo& field, F read);
    // The same with the element's whole text, in UTF-16.
    template <class F>
    void ReadText(const FieldInfo& field, F convert);
    template <class T>
    void ReadUnsigned(const FieldInfo& field, T& value);
    template <class T>
    void ReadSigned(const FieldInfo& field, T& value);

    std::unique_ptr<xml_parser::tag> m_root;
    std::vector<Frame> m_open;
};

// An owned serializer of the packet form.
std::unique_ptr<Serializer> CreateXMLPacketSerializer(uint32_t flags);
// An owned deserializer over `size` bytes at `data` (null with size 0 is an empty packet);
// `baseVersion` is the version in force outside every field.
std::unique_ptr<Deserializer> CreateXMLPacketDeserializer(const void* data, uint32_t size, uint64_t baseVersion);
// The same over bytes that the parse works in (XMLPacketDeserializer::InPlace).
std::unique_ptr<Deserializer> CreateXMLPacketDeserializerInPlace(void* data, uint32_t size, uint64_t baseVersion);
void DeleteDeserializer(std::unique_ptr<Deserializer>& deserializer) noexcept;

}  // namespace Serialization
