#include "serialization/dual_archive.h"

#include "common/text.h"
#include "common/trace.h"
#include "serialization/value_text.h"

#include <limits>

namespace Serialization {

namespace {

enum : uint64_t {
    kSiteMissingParty = 0x009C050000000001ull,
    kSiteNoConversion = 0x009C050000000002ull,
};

void RequireBoth(const void* primary, const void* party)
{
    if (!primary || !party)
        throw Common::Error(kSiteMissingParty, ErrorCode::kInconsistentSerialize,
                            "A dual archive needs a primary archive and a second party.");
}

template <class T>
bool ToUnsignedOf(const std::u16string& text, T& v)
{
    uint64_t x;
    if (!ValueText::ToUnsigned(text, std::numeric_limits<T>::max(), x))
        return false;
    v = static_cast<T>(x);
    return true;
}

template <class T>
bool ToSignedOf(const std::u16string& text, T& v)
{
    int64_t x;
    if (!ValueText::ToSigned(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x))
        return false;
    v = static_cast<T>(x);
    return true;
}

}  // namespace

std::string DottedPath(const std::vector<std::string>& open, const FieldInfo& field)
{
    std::string path;
    auto add = [&path](const std::string& name) {
        if (name.empty())
            return;
        if (!path.empty())
            path += '.';
        path += name;
    };
    for (const std::string& name : open)
        add(name);
    add(field.Name);
    return path;
}

// ---- writing ----------------------------------------------------------------------------

DualSerializer::DualSerializer(std::unique_ptr<Serializer> primary, std::unique_ptr<Destination> destination)
    : m_primary(std::move(primary)), m_destination(std::move(destination))
{
    RequireBoth(m_primary.get(), m_destination.get());
}

template <class T>
void DualSerializer::Pass(const FieldInfo& field, ValueKind kind, const std::u16string& text, const T& value)
{
    m_destination->Put(DottedPath(m_open, field), kind, text);
    m_primary->Write(field, value);
}

void DualSerializer::Write(const FieldInfo& f, const std::vector<uint8_t>& v) { Pass(f, ValueKind::Blob, ValueText::FromBlob(v), v); }
void DualSerializer::Write(const FieldInfo& f, uint16_t v) { Pass(f, ValueKind::UInt16, ValueText::FromUnsigned(v), v); }
void DualSerializer::Write(const FieldInfo& f, int16_t v) { Pass(f, ValueKind::Int16, ValueText::FromSigned(v), v); }
void DualSerializer::Write(const FieldInfo& f, const std::string& v) { Pass(f, ValueKind::String, ValueText::FromNarrow(v), v); }
void DualSerializer::Write(const FieldInfo& f, int64_t v) { Pass(f, ValueKind::Int64, ValueText::FromSigned(v), v); }
void DualSerializer::Write(const FieldInfo& f, int32_t v) { Pass(f, ValueKind::Int32, ValueText::FromSigned(v), v); }
void DualSerializer::Write(const FieldInfo& f, uint64_t v) { Pass(f, ValueKind::UInt64, ValueText::FromUnsigned(v), v); }
void DualSerializer::Write(const FieldInfo& f, double v) { Pass(f, ValueKind::Double, ValueText::FromDouble(v), v); }
void DualSerializer::Write(const FieldInfo& f, uint32_t v) { Pass(f, ValueKind::UInt32, ValueText::FromUnsigned(v), v); }
void DualSerializer::Write(const FieldInfo& f, const std::u16string& v) { Pass(f, ValueKind::WString, v, v); }
void DualSerializer::Write(const FieldInfo& f, const Common::Error& v) { Pass(f, ValueKind::Error, ValueText::FromError(v), v); }
void DualSerializer::Write(const FieldInfo& f, const Common::GUID& v) { Pass(f, ValueKind::Guid, ValueText::FromGuid(v), v); }
void DualSerializer::Write(const FieldInfo& f, uint8_t v) { Pass(f, ValueKind::UInt8, ValueText::FromUnsigned(v), v); }
void DualSerializer::Write(const FieldInfo& f, bool v) { Pass(f, ValueKind::Bool, ValueText::FromBool(v), v); }

void DualSerializer::BeginField(const FieldInfo& field)
{
    m_primary->BeginField(field);
    if (!field.IsUnnamed())
        m_open.push_back(field.Name);
}

void DualSerializer::EndField(const FieldInfo& field)
{
    m_primary->EndField(field);
    if (!field.IsUnnamed() && !m_open.empty())
        m_open.pop_back();
}

// ---- reading ----------------------------------------------------------------------------

DualDeserializer::DualDeserializer(std::unique_ptr<Deserializer> primary, std::unique_ptr<Source> source)
    : m_primary(std::move(primary)), m_source(std::move(source))
{
    RequireBoth(m_primary.get(), m_source.get());
}

template <class T, class Convert>
void DualDeserializer::Take(const FieldInfo& field, ValueKind kind, T& value, Convert convert)
{
    std::string path = DottedPath(m_open, field);
    std::u16string text;
    T found{};
    if (m_source->Get(path, kind, text)) {
        if (convert(text, found)) {
            T scratch{};
            try {
                m_primary->Read(field, scratch);
            } catch (const Common::Error& e) {
                Common::Trace::LogError(Common::Trace::kDebug, e);
            }
            value = std::move(found);
            return;
        }
        Common::Error e(kSiteNoConversion, ErrorCode::kNoData, "A configured value does not fit its field.");
        e.SetParameter("path", Common::WidenAscii(path));
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    m_primary->Read(field, value);
}

void DualDeserializer::Read(const FieldInfo& f, std::vector<uint8_t>& v) { Take(f, ValueKind::Blob, v, ValueText::ToBlob); }
void DualDeserializer::Read(const FieldInfo& f, uint16_t& v) { Take(f, ValueKind::UInt16, v, ToUnsignedOf<uint16_t>); }
void DualDeserializer::Read(const FieldInfo& f, int16_t& v) { Take(f, ValueKind::Int16, v, ToSignedOf<int16_t>); }
void DualDeserializer::Read(const FieldInfo& f, std::string& v)
{
    Take(f, ValueKind::String, v, [](const std::u16string& t, std::string& out) {
        out = ValueText::ToNarrow(t);
        return true;
    });
}
void DualDeserializer::Read(const FieldInfo& f, int64_t& v) { Take(f, ValueKind::Int64, v, ToSignedOf<int64_t>); }
void DualDeserializer::Read(const FieldInfo& f, int32_t& v) { Take(f, ValueKind::Int32, v, ToSignedOf<int32_t>); }
void DualDeserializer::Read(const FieldInfo& f, uint64_t& v) { Take(f, ValueKind::UInt64, v, ToUnsignedOf<uint64_t>); }
void DualDeserializer::Read(const FieldInfo& f, double& v) { Take(f, ValueKind::Double, v, ValueText::ToDouble); }
void DualDeserializer::Read(const FieldInfo& f, uint32_t& v) { Take(f, ValueKind::UInt32, v, ToUnsignedOf<uint32_t>); }
void DualDeserializer::Read(const FieldInfo& f, std::u16string& v)
{
    Take(f, ValueKind::WString, v, [](const std::u16string& t, std::u16string& out) {
        out = t;
        return true;
    });
}
void DualDeserializer::Read(const FieldInfo& f, Common::Error& v) { Take(f, ValueKind::Error, v, ValueText::ToError); }
void DualDeserializer::Read(const FieldInfo& f, Common::GUID& v) { Take(f, ValueKind::Guid, v, ValueText::ToGuid); }
void DualDeserializer::Read(const FieldInfo& f, uint8_t& v) { Take(f, ValueKind::UInt8, v, ToUnsignedOf<uint8_t>); }
void DualDeserializer::Read(const FieldInfo& f, bool& v)
{
    // "0" or "1", as a stream reads a bool.
    Take(f, ValueKind::Bool, v, [](const std::u16string& t, bool& out) {
        uint64_t x;
        if (!ValueText::ToUnsigned(t, 1, x))
            return false;
        out = x != 0;
        return true;
    });
}

void DualDeserializer::BeginField(const FieldInfo& field)
{
    m_primary->BeginField(field);
    if (!field.IsUnnamed())
        m_open.push_back(field.Name);
}

void DualDeserializer::EndField(const FieldInfo& field)
{
    m_primary->EndField(field);
    if (!field.IsUnnamed() && !m_open.empty())
        m_open.pop_back();
}

std::unique_ptr<DualSerializer> MakeDualSerializer(std::unique_ptr<Serializer> primary,
                                                   std::unique_ptr<Destination> destination)
{
    return std::unique_ptr<DualSerializer>(new DualSerializer(std::move(primary), std::move(destination)));
}

std::unique_ptr<DualDeserializer> MakeDualDeserializer(std::unique_ptr<Deserializer> primary,
                                                       std::unique_ptr<Source> source)
{
    return std::unique_ptr<DualDeserializer>(new DualDeserializer(std::move(primary), std::move(source)));
}

}  // namespace Serialization
