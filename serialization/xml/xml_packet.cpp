/*
 * Turns typed field writes into a tree of tags, and a parsed tree back into typed values. The
 * writer adds one element per named field beneath the innermost open one and produces bytes only
 * in GetOutput. The reader parses the whole packet in its constructor, then walks it with a stack
 * of frames, each with a cursor to its next unread child. Named reads go through ReadElement,
 * which enters, converts and leaves; an unnamed value is the text of the element that is current.
 * Both sides need BeginField and EndField to nest.
 */
#include "serialization/xml/xml_packet.h"

#include "common/text.h"
#include "serialization/value_text.h"

#include <limits>

namespace Serialization {

const char kXmlPacketRoot[] = "XML_SERIALIZER";

namespace {

const char kVersionAttribute[] = "version";

// Raising sites of this file.
enum : uint64_t {
    kSiteEndField = 0x009C010000000001ull,
    kSiteBeginNoElement = 0x009C010000000002ull,
    kSiteBeginNoChild = 0x009C010000000003ull,
    kSiteBeginOtherName = 0x009C010000000004ull,
    kSiteEndNoField = 0x009C010000000005ull,
    kSiteEndOtherName = 0x009C010000000006ull,
    kSiteNoVersion = 0x009C010000000007ull,
    kSiteUnnamedNoElement = 0x009C010000000008ull,
    kSiteNoData = 0x009C010000000009ull,
    kSiteNullData = 0x009C01000000000Aull,
    kSiteParse = 0x009C01000000000Bull,
    kSiteRoot = 0x009C01000000000Cull,
};

// Never returns, which the converters below rely on: after a failed conversion their local number
// is unset and must not be stored. `what` names the expected form and travels as a parameter.
[[noreturn]] void ThrowNoData(const FieldInfo& field, const char* what)
{
    Common::Error e(kSiteNoData, ErrorCode::kNoData, kTextNoData);
    e.SetParameter("field", Common::WidenAscii(field.Name));
    e.SetParameter("expected", Common::WidenAscii(what));
    throw e;
}

}  // namespace

// ---- writing ----------------------------------------------------------------------------

XMLPacketSerializer::XMLPacketSerializer(uint32_t flags)
    : m_format(flags), m_root(new xml_parser::tag(kXmlPacketRoot))
{
}

XMLPacketSerializer::~XMLPacketSerializer() = default;

// Appends the element and hands out a borrowed pointer; the tree owns it. It does not open the
// field: BeginField pushes the pointer on m_open, while the value writers leave the stack alone,
// so the next field becomes a sibling.
xml_parser::tag* XMLPacketSerializer::Open(const FieldInfo& field)
{
    xml_parser::tag* parent = m_open.empty() ? m_root.get() : m_open.back().first;
    xml_parser::tag* t = parent->add_child(field.Name);
    // Version 0 is left out because the reader takes a missing attribute and a 0 alike, as the
    // version of the enclosing element.
    if (field.Version != 0)
        t->set_attribute(kVersionAttribute, std::to_string(field.Version));
    return t;
}

void XMLPacketSerializer::WriteText(const FieldInfo& field, std::u16string text)
{
    // With State open, an unnamed 12 becomes the text of State itself; with nothing open it
    // becomes the text of the root.
    if (field.IsUnnamed()) {
        xml_parser::tag* current = m_open.empty() ? m_root.get() : m_open.back().first;
        current->set_text(std::move(text));
        return;
    }
    Open(field)->set_text(std::move(text));
}

void XMLPacketSerializer::WriteBase64(const FieldInfo& field, const std::vector<uint8_t>& bytes)
{
    xml_parser::tag* t = field.IsUnnamed() ? (m_open.empty() ? m_root.get() : m_open.back().first) : Open(field);
    t->set_base64_text(bytes.data(), bytes.size());
}

void XMLPacketSerializer::Write(const FieldInfo& f, const std::vector<uint8_t>& v) { WriteBase64(f, v); }
void XMLPacketSerializer::Write(const FieldInfo& f, uint16_t v) { WriteText(f, ValueText::FromUnsigned(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, int16_t v) { WriteText(f, ValueText::FromSigned(v)); }
// Bytes become characters one for one and are not decoded as UTF-8: a byte 0xFF is written as
// U+00FF, and Read narrows it back.
void XMLPacketSerializer::Write(const FieldInfo& f, const std::string& v) { WriteText(f, ValueText::FromNarrow(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, int64_t v) { WriteText(f, ValueText::FromSigned(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, int32_t v) { WriteText(f, ValueText::FromSigned(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, uint64_t v) { WriteText(f, ValueText::FromUnsigned(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, double v) { WriteText(f, ValueText::FromDouble(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, uint32_t v) { WriteText(f, ValueText::FromUnsigned(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, const std::u16string& v) { WriteText(f, v); }
void XMLPacketSerializer::Write(const FieldInfo& f, const Common::Error& v)
{
    WriteBase64(f, Common::SerializeErrorToBuffer(v));
}
void XMLPacketSerializer::Write(const FieldInfo& f, const Common::GUID& v) { WriteText(f, ValueText::FromGuid(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, uint8_t v) { WriteText(f, ValueText::FromUnsigned(v)); }
void XMLPacketSerializer::Write(const FieldInfo& f, bool v) { WriteText(f, ValueText::FromBool(v)); }

std::vector<uint8_t> XMLPacketSerializer::GetOutput()
{
    std::vector<uint8_t> out;
    Common::Error e;
    // Tested before the other bits, which therefore do not affect the binary form: 0x0B gives what
    // 0x08 gives.
    if (m_format & kXmlBinary) {
        e = xml_parser::write_binary(*m_root, out);
    } else {
        unsigned options = 0;
        if (!(m_format & kXmlNoIndent))
            options |= xml_parser::write_indent;
        // One of the two is passed in either case: flags 0 give write_indent with
        // write_no_declaration, flags 3 give write_bom alone.
        options |= (m_format & kXmlDeclaration) ? xml_parser::write_bom : xml_parser::write_no_declaration;
        e = xml_parser::write(*m_root, out, options);
    }
    if (e.IsFailure())
        throw e;
    return out;
}

void XMLPacketSerializer::BeginField(const FieldInfo& field)
{
    // An unnamed field pushes nothing, so EndField must skip it in the same way or it would pop
    // the enclosing field.
    if (field.IsUnnamed())
        return;
    xml_parser::tag* t = Open(field);
    m_open.emplace_back(t, field);
}

void XMLPacketSerializer::EndField(const FieldInfo& field)
{
    if (field.IsUnnamed())
        return;
    // The field must equal the description kept by BeginField. On a mismatch the stack is
    // untouched, so the right EndField still succeeds afterwards.
    if (m_open.empty() || m_open.back().second != field)
        ThrowArchiveError(kSiteEndField, ErrorCode::kInconsistentSerialize, field.Name);
    m_open.pop_back();
}

// ---- reading ----------------------------------------------------------------------------

XMLPacketDeserializer::XMLPacketDeserializer(const void* data, size_t size, uint64_t baseVersion)
{
    Load(data, nullptr, size, baseVersion);
}

XMLPacketDeserializer::XMLPacketDeserializer(InPlace, void* data, size_t size, uint64_t baseVersion)
{
    Load(data, static_cast<uint8_t*>(data), size, baseVersion);
}

// Fills m_root and m_open only once the packet is accepted. An empty m_open afterwards means an
// empty packet and nothing else, as the root's frame is never popped.
void XMLPacketDeserializer::Load(const void* data, uint8_t* writable, size_t size, uint64_t baseVersion)
{
    // The size is tested before the pointer: null with size 0 is an empty packet, null with size 5
    // is refused.
    if (size == 0)
        return;
    if (!data)
        throw Common::Error(kSiteNullData, ErrorCode::kInvalidPacket, "The packet has no data.");
    xml_parser::parse_error why;
    std::unique_ptr<xml_parser::tag> root;
    // Texts of ASCII alone (Base64, numbers) are read without a UTF-16 copy.
    xml_parser::parse_options options;
    // Texts may then sit in the tree as bytes, so ascii_text() has to be asked before a UTF-16
    // text is borrowed; WithText and the blob reader do so.
    options.ascii_texts = true;
    const bool read = writable ? xml_parser::parse_in_place(root, writable, size, options, &why)
                               : xml_parser::parse(root, data, size, options, &why);
    if (!read) {
        Common::Error e(kSiteParse, ErrorCode::kInvalidPacket, ("The packet is not an XML document: " + why.message).c_str());
        e.SetParameter("line", why.line);
        e.SetParameter("column", why.column);
        e.SetCause(why.to_error(kSiteParse));  // 0x40006 for a packet beyond the parse budget
        throw e;
    }
    if (root->name() != kXmlPacketRoot)
        throw Common::Error(kSiteRoot, ErrorCode::kInvalidPacket, "The document is not an XML packet.");
    m_root = std::move(root);
    // Frames borrow their elements from the tree, so m_root must stay in place as long as m_open
    // is used. The base version lies at the bottom and is inherited by fields without one of their
    // own.
    m_open.push_back(Frame{m_root.get(), 0, baseVersion});
}

XMLPacketDeserializer::~XMLPacketDeserializer() = default;

void XMLPacketDeserializer::BeginField(const FieldInfo& field)
{
    if (field.IsUnnamed())
        return;
    if (m_open.empty())
        ThrowArchiveError(kSiteBeginNoElement, ErrorCode::kNoMetaInfo, field.Name);
    Frame& top = m_open.back();
    if (top.next >= top.element->child_count())
        ThrowArchiveError(kSiteBeginNoChild, ErrorCode::kInconsistentDeserialize, field.Name);
    // The cursor moves before the name is checked, so a mismatch uses the child up: with A, C, D
    // in the document, asking for B after A takes C, and asking for C then finds D.
    const xml_parser::tag* child = top.element->child(top.next++);
    if (child->name() != field.Name)
        ThrowArchiveError(kSiteBeginOtherName, ErrorCode::kInconsistentDeserialize, field.Name);
    uint64_t version = child->get_int_attribute(kVersionAttribute, 0);
    // `top` refers into m_open and may dangle once the push reallocates; its version is read while
    // the argument is built.
    m_open.push_back(Frame{child, 0, version != 0 ? version : top.version});
}

void XMLPacketDeserializer::EndField(const FieldInfo& field)
{
    if (field.IsUnnamed())
        return;
    // The root is no field of the caller's.
    if (m_open.size() < 2)
        ThrowArchiveError(kSiteEndNoField, ErrorCode::kInconsistentDeserialize, field.Name);
    if (m_open.back().element->name() != field.Name)
        ThrowArchiveError(kSiteEndOtherName, ErrorCode::kInconsistentDeserialize, field.Name);
    // Children still unread are skipped with the frame; the parent's cursor moved past this
    // element when it was entered.
    m_open.pop_back();
}

uint64_t XMLPacketDeserializer::GetCurrentVersion() const
{
    if (m_open.empty())
        ThrowArchiveError(kSiteNoVersion, ErrorCode::kInconsistentDeserialize, std::string());
    return m_open.back().version;
}

// Looks without moving the cursor. A null child marks the end of the element and gives an unnamed
// FieldInfo; the child's version attribute is not passed on.
FieldInfo XMLPacketDeserializer::GetNextFieldInfo() const
{
    if (m_open.empty())
        return FieldInfo();
    const Frame& top = m_open.back();
    const xml_parser::tag* child = top.element->child(top.next);
    return child ? FieldInfo(child->name()) : FieldInfo();
}

namespace {

// The element's whole text, without a copy when it has no children and is held in UTF-16.
template <class F>
void WithText(const xml_parser::tag& element, F& convert)
{
    // The text can be lent only if it is in one piece and in UTF-16. With children, text may also
    // follow them and get_text gathers it: QU, a child, then JD reads as QUJD.
    if (element.child_count() == 0 && !element.ascii_text())
        convert(element.leading_text());
    else
        convert(element.get_text());
}

}  // namespace

// The typed reads all end up here. A field whose conversion fails is left but stays used up, since
// its parent's cursor has already moved; the next read goes on with the following sibling.
template <class F>
void XMLPacketDeserializer::ReadElement(const FieldInfo& field, F read)
{
    if (field.IsUnnamed()) {
        if (m_open.empty())
            ThrowArchiveError(kSiteUnnamedNoElement, ErrorCode::kNoMetaInfo, field.Name);
        read(*m_open.back().element);
        return;
    }
    // Stands outside the try because a failed entry has pushed nothing, and a pop would then drop
    // the caller's own frame.
    BeginField(field);
    try {
        read(*m_open.back().element);
    } catch (...) {
        m_open.pop_back();
        throw;
    }
    m_open.pop_back();
}

template <class F>
void XMLPacketDeserializer::ReadText(const FieldInfo& field, F convert)
{
    ReadElement(field, [&](const xml_parser::tag& element) { WithText(element, convert); });
}

template <class T>
void XMLPacketDeserializer::ReadUnsigned(const FieldInfo& field, T& value)
{
    ReadText(field, [&](const std::u16string& text) {
        uint64_t v;
        // The limit of T is checked on the 64-bit value, before the cast: 256 for a uint8_t is
        // refused and does not wrap to 0. `value` is assigned only on success.
        if (!ValueText::ToUnsigned(text, std::numeric_limits<T>::max(), v))
            ThrowNoData(field, "number");
        value = static_cast<T>(v);
    });
}

template <class T>
void XMLPacketDeserializer::ReadSigned(const FieldInfo& field, T& value)
{
    ReadText(field, [&](const std::u16string& text) {
        int64_t v;
        // Both ends are checked, so -32769 is refused for an int16_t and does not wrap to 32767.
        if (!ValueText::ToSigned(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v))
            ThrowNoData(field, "number");
        value = static_cast<T>(v);
    });
}

void XMLPacketDeserializer::Read(const FieldInfo& f, std::vector<uint8_t>& v)
{
    ReadElement(f, [&](const xml_parser::tag& element) {
        // A text held as ASCII is decoded where it lies.
        const std::string* ascii = element.child_count() == 0 ? element.ascii_text() : nullptr;
        if (!(ascii ? ValueText::AsciiToBlob(*ascii, v) : ValueText::ToBlob(element.get_text(), v)))
            ThrowNoData(f, "Base64");
    });
}
void XMLPacketDeserializer::Read(const FieldInfo& f, uint16_t& v) { ReadUnsigned(f, v); }
void XMLPacketDeserializer::Read(const FieldInfo& f, int16_t& v) { ReadSigned(f, v); }
void XMLPacketDeserializer::Read(const FieldInfo& f, std::string& v)
{
    // No text fails here: characters above U+00FF lose their high byte, so U+0100 becomes a zero
    // byte.
    ReadText(f, [&](const std::u16string& text) { v = ValueText::ToNarrow(text); });
}
void XMLPacketDeserializer::Read(const FieldInfo& f, int64_t& v) { ReadSigned(f, v); }
void XMLPacketDeserializer::Read(const FieldInfo& f, int32_t& v) { ReadSigned(f, v); }
void XMLPacketDeserializer::Read(const FieldInfo& f, uint64_t& v) { ReadUnsigned(f, v); }
void XMLPacketDeserializer::Read(const FieldInfo& f, double& v)
{
    ReadText(f, [&](const std::u16string& text) {
        if (!ValueText::ToDouble(text, v))
            ThrowNoData(f, "number");
    });
}
void XMLPacketDeserializer::Read(const FieldInfo& f, uint32_t& v) { ReadUnsigned(f, v); }
void XMLPacketDeserializer::Read(const FieldInfo& f, std::u16string& v)
{
    ReadText(f, [&](const std::u16string& text) { v = text; });
}
void XMLPacketDeserializer::Read(const FieldInfo& f, Common::Error& v)
{
    ReadText(f, [&](const std::u16string& text) {
        if (!ValueText::ToError(text, v))
            ThrowNoData(f, "Base64");
    });
}
void XMLPacketDeserializer::Read(const FieldInfo& f, Common::GUID& v)
{
    ReadText(f, [&](const std::u16string& text) {
        if (!ValueText::ToGuid(text, v))
            ThrowNoData(f, "GUID");
    });
}
void XMLPacketDeserializer::Read(const FieldInfo& f, uint8_t& v) { ReadUnsigned(f, v); }
void XMLPacketDeserializer::Read(const FieldInfo& f, bool& v)
{
    ReadText(f, [&](const std::u16string& text) {
        // An empty element has no digit and fails; it does not read as false.
        if (!ValueText::ToBool(text, v))
            ThrowNoData(f, "number");
    });
}

// ---- factories --------------------------------------------------------------------------

std::unique_ptr<Serializer> CreateXMLPacketSerializer(uint32_t flags)
{
    return std::unique_ptr<Serializer>(new XMLPacketSerializer(flags));
}

std::unique_ptr<Deserializer> CreateXMLPacketDeserializer(const void* data, uint32_t size, uint64_t baseVersion)
{
    // The constructor parses, so a refused packet throws here and no reader is returned.
    return std::unique_ptr<Deserializer>(new XMLPacketDeserializer(data, size, baseVersion));
}

std::unique_ptr<Deserializer> CreateXMLPacketDeserializerInPlace(void* data, uint32_t size, uint64_t baseVersion)
{
    return std::unique_ptr<Deserializer>(
        new XMLPacketDeserializer(XMLPacketDeserializer::InPlace(), data, size, baseVersion));
}

void DeleteDeserializer(std::unique_ptr<Deserializer>& deserializer) noexcept { deserializer.reset(); }

}  // namespace Serialization
