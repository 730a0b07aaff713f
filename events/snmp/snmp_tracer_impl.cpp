#include "events/snmp/snmp_tracer_impl.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"

#include <algorithm>

namespace snmp {

namespace {

enum : uint64_t {
    kSiteEmptyAddress = 0x001C012300000001ull,
    kSiteBadDestination = 0x001C012300000002ull,
    kSiteNoDestination = 0x001C012300000003ull,
    kSiteInvalidSource = 0x001C012300000004ull,
};

// Set while a thread is inside Trace or SetDestination: what they log may come back to
// Trace through the trace log's sinks.
thread_local bool t_inside = false;

class ReentryGuard {
public:
    ReentryGuard() : m_outer(!t_inside) { t_inside = true; }
    ~ReentryGuard()
    {
        if (m_outer)
            t_inside = false;
    }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
    bool Nested() const { return !m_outer; }

private:
    bool m_outer;
};

const Snmp::ObjectName kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Snmp::ObjectName kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const Snmp::ObjectName kLevelNameVariable = {1, 3, 6, 1, 4, 1, kVariableEnterprise, 100, 200, 1, 0};
const Snmp::ObjectName kMessageVariable = {1, 3, 6, 1, 4, 1, kVariableEnterprise, 100, 200, 2, 0};

Snmp::ObjectName TrapIdentifier(uint32_t source) { return {1, 3, 6, 1, 4, 1, kTrapEnterprise, 100, 100, source, 0}; }

bool IsAscii(const std::u16string& text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// Each character's low byte, as management stations compare the community byte by byte.
std::string LowBytes(const std::u16string& text)
{
    std::string out(text.size(), '\0');
    std::transform(text.begin(), text.end(), out.begin(), [](char16_t c) { return static_cast<char>(c & 0xFF); });
    return out;
}

char16_t LevelLetter(int32_t level)
{
    switch (level) {
    case 1:
        return u'D';
    case 2:
        return u'I';
    case 3:
        return u'W';
    case 4:
    case 5:
        return u'E';
    default:
        return u'?';
    }
}

std::u16string LevelName(int32_t level)
{
    switch (level) {
    case 1:
        return u"Debug";
    case 2:
        return Common::MessageCatalogue::StringOr(CatalogueText::kLevelInformation, u"Информация");
    case 3:
        return Common::MessageCatalogue::StringOr(CatalogueText::kLevelWarning, u"Предупреждение");
    case 4:
    case 5:
    case 6:
        return Common::MessageCatalogue::StringOr(CatalogueText::kLevelError, u"Ошибка");
    default:
        return u"Unknown";
    }
}

// The record's text without its markup: "<" opens a tag whose characters up to ">" are
// dropped; a "<" inside a tag is written and closes it; a ">" outside a tag is written; a
// line feed is a space, inside a tag too.
void AppendWithoutMarkup(std::u16string& out, const std::u16string& text)
{
    bool inTag = false;
    for (char16_t c : text) {
        if (c == u'\n') {
            out.push_back(u' ');
        } else if (!inTag) {
            if (c == u'<')
                inTag = true;
            else
                out.push_back(c);
        } else if (c == u'<') {
            out.push_back(c);
            inTag = false;
        } else if (c == u'>') {
            inTag = false;
        }
    }
}

std::u16string MessageText(int32_t level, uint32_t source, uint32_t code, const std::u16string& text)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(10 + text.size());
    out.push_back(LevelLetter(level));
    const uint32_t value = source * 65536u + code;  // unsigned: truncated to 32 bits
    for (int shift = 28; shift >= 0; shift -= 4)
        out.push_back(kHex[(value >> shift) & 0xF]);
    out.push_back(u':');
    AppendWithoutMarkup(out, text);
    return out;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The UTF-8 size of the code units from `i` that form one character (a pair or one unit),
// and how many units that is; a lone surrogate becomes U+FFFD, three bytes.
size_t CharacterBytes(const std::u16string& text, size_t i, size_t& units)
{
    char16_t c = text[i];
    units = 1;
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        units = 2;
        return 4;
    }
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

size_t Utf8Size(const std::u16string& text)
{
    size_t bytes = 0;
    for (size_t i = 0, units = 0; i < text.size(); i += units)
        bytes += CharacterBytes(text, i, units);
    return bytes;
}

// The longest start of the text whose UTF-8 form has at most `limit` bytes, cut between
// characters (never inside a surrogate pair).
std::u16string StartWithin(const std::u16string& text, size_t limit)
{
    size_t bytes = 0;
    size_t i = 0;
    for (size_t units = 0; i < text.size(); i += units) {
        size_t next = CharacterBytes(text, i, units);
        if (bytes + next > limit)
            break;
        bytes += next;
    }
    return text.substr(0, i);
}

Common::Error InvalidDestination(uint64_t site, const std::u16string& address)
{
    Common::Error e =
        Common::Error::FromCatalogue(site, ErrorCode::kInvalidDestination, CatalogueText::kInvalidDestination);
    e.SetParameter("address", address);
    return e;
}

}  // namespace

SnmpTracerImpl::SnmpTracerImpl(int32_t threshold, uint32_t source, const Processor::String& address)
    : m_threshold(threshold), m_source(source), m_sender(LowBytes(address.ToWide()))
{
}

SnmpTracerImpl::~SnmpTracerImpl() = default;

Processor::QueryResult SnmpTracerImpl::QueryInterface(uint32_t number)
{
    return Processor::QueryFor<SnmpTracer>(this, number);
}

bool SnmpTracerImpl::SetDestination(const Processor::String& address)
{
    ReentryGuard guard;
    const std::u16string wide = address.ToWide();
    Network::SocketAddress found;
    if (wide.empty())
        found = Network::ParseNumericAddress("255.255.255.255");
    else if (IsAscii(wide))  // a character cut to its low byte could name another host
        found = Network::ResolveAddress(Common::NarrowAscii(wide));
    std::string text;
    if (found.IsEmpty() || !found.GetHostName(text, false, 64)) {
        Common::Trace::LogError(Common::Trace::kError, InvalidDestination(kSiteBadDestination, wide));
        return false;
    }
    m_destination = found;
    return true;
}

Processor::String SnmpTracerImpl::GetDestination()
{
    std::string text;
    if (m_destination.IsEmpty() || !m_destination.GetHostName(text, false, 64))
        throw Common::Error::FromCatalogue(kSiteNoDestination, ErrorCode::kInvalidDestination,
                                           CatalogueText::kInvalidDestination);
    return Processor::String::FromNarrow(text);
}

void SnmpTracerImpl::SetCommunity(const Processor::String& community)
{
    m_community = community;
    m_sender.SetCommunity(LowBytes(community.ToWide()));
}

void SnmpTracerImpl::SetPort(uint32_t port)
{
    m_port = port;
    m_sender.SetPort(static_cast<uint16_t>(port & 0xFFFF));
}

void SnmpTracerImpl::BuildTrap(Snmp::TrapPdu& pdu, int32_t level, const std::u16string& message) const
{
    pdu.Add(std::make_unique<Snmp::NumberVariable<Snmp::Ber::kTimeTicks>>(kSysUpTime, 0));
    if (m_source > kMaxSource) {
        Common::Error e =
            Common::Error::FromCatalogue(kSiteInvalidSource, ErrorCode::kInvalidSource, CatalogueText::kInvalidSource);
        e.SetParameter("source", static_cast<int64_t>(m_source));
        throw e;
    }
    pdu.Add(std::make_unique<Snmp::ObjectVariable>(kSnmpTrapOid, TrapIdentifier(m_source)));
    pdu.Add(std::make_unique<Snmp::StringVariable>(kLevelNameVariable, LevelName(level)));
    pdu.Add(std::make_unique<Snmp::StringVariable>(kMessageVariable, message));
}

void SnmpTracerImpl::Trace(int32_t level, uint32_t source, uint32_t code, const Processor::String& text)
{
    ReentryGuard guard;
    if (guard.Nested())
        return;
    if (level < m_threshold)
        return;
    const std::u16string message = MessageText(level, source, code, text.ToWide());
    m_sender.SendMessage(FittedMessage(level, message));
}

Snmp::Ber::Bytes SnmpTracerImpl::Encode(int32_t level, const std::u16string& message) const
{
    Snmp::TrapPdu pdu;
    BuildTrap(pdu, level, message);
    return m_sender.Encode(pdu);
}

Snmp::Ber::Bytes SnmpTracerImpl::FittedMessage(int32_t level, const std::u16string& message) const
{
    const size_t kMax = Snmp::UDP::kMaxDatagram;
    Snmp::Ber::Bytes bytes = Encode(level, message);
    if (bytes.size() <= kMax)
        return bytes;
    // Cut the text by what is too much until it fits: each cut also shortens the length
    // octets around it, so it may leave room, which one step forward takes up again.
    size_t size = Utf8Size(message);
    while (bytes.size() > kMax && size > 0) {
        const size_t excess = bytes.size() - kMax;
        const std::u16string cut = StartWithin(message, size > excess ? size - excess : 0);
        size = Utf8Size(cut);
        bytes = Encode(level, cut);
    }
    if (bytes.size() < kMax) {
        Snmp::Ber::Bytes longer = Encode(level, StartWithin(message, size + (kMax - bytes.size())));
        if (longer.size() <= kMax)
            bytes.swap(longer);
    }
    // Still too large with no text left (a community of that size): the send refuses it.
    return bytes;
}

Processor::AutoRef<SnmpTracer> CreateSnmpTracer(int32_t threshold, uint32_t source, const Processor::String& address)
{
    if (address.IsEmpty())
        throw InvalidDestination(kSiteEmptyAddress, std::u16string());
    Processor::AutoRef<SnmpTracerImpl> tracer = Processor::Create<SnmpTracerImpl>(threshold, source, address);
    if (!tracer->SetDestination(address))
        throw InvalidDestination(kSiteBadDestination, address.ToWide());
    return tracer;
}

}  // namespace snmp
