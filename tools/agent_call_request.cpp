#include "tools/agent_call_request.h"

#include "binding/argument.h"
#include "binding/method_descriptor.h"
#include "binding/request_script.h"
#include "common/credentials.h"
#include "common/guid.h"
#include "common/text.h"
#include "jobs/redirect_manager.h"
#include "security/security_manager.h"
#include "serialization/generic_forms.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <map>

namespace AgentCall {

namespace {

using Binding::Detail::WriteArgument;
typedef std::function<void(Serialization::Serializer&)> Writer;

// The service number of this agent, for a target that names none.
const uint32_t kAgentService = 35;

// One NAME=VALUE or NAME.PART=VALUE of the command line.
struct Given {
    std::string part;
    std::string value;
};
// The values given for each argument name, in the order given.
typedef std::map<std::string, std::vector<Given>> GivenArguments;

std::string InArguments(const Method& method)
{
    std::string names;
    for (const Argument& a : method.arguments)
        if (a.IsIn())
            names += (names.empty() ? "" : ", ") + std::string(a.name);
    return names.empty() ? "none" : names;
}

GivenArguments Split(const Component& component, const Method& method, const std::vector<std::string>& arguments)
{
    GivenArguments given;
    for (const std::string& text : arguments) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError("'" + text + "' is not NAME=VALUE");
        const std::string key = text.substr(0, equals);
        const size_t dot = key.find('.');
        const std::string name = key.substr(0, dot);
        const Argument* argument = FindArgument(method, name);
        if (!argument || !argument->IsIn())
            throw UsageError(Describe(component, method) + " takes no argument '" + name +
                             "' (its in-arguments: " + InArguments(method) + ")");
        given[name].push_back(Given{dot == std::string::npos ? std::string() : key.substr(dot + 1),
                                    text.substr(equals + 1)});
    }
    return given;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kLargestFile)
            throw UsageError(path + " is larger than " + std::to_string(kLargestFile >> 20) + " MiB");
    }
    if (in.bad())
        throw UsageError("cannot read " + path);
    return bytes;
}

// A text, or with "@FILE" the file's text without its last line end; "@@" stands for a text
// that begins with "@".
std::u16string TextOf(const std::string& value)
{
    if (value.rfind("@@", 0) == 0)
        return Common::Utf8ToWide(value.substr(1));
    if (value.rfind("@", 0) != 0)
        return Common::Utf8ToWide(value);
    const std::vector<uint8_t> bytes = ReadFileBytes(value.substr(1));
    std::string text(bytes.begin(), bytes.end());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return Common::Utf8ToWide(text);
}

std::vector<uint8_t> BytesOf(const std::string& name, const std::string& value)
{
    if (value.size() < 2 || value[0] != '@')
        throw UsageError("argument " + name + " takes a file's bytes: " + name + "=@FILE");
    return ReadFileBytes(value.substr(1));
}

uint64_t NumberOf(const std::string& name, const std::string& value, uint64_t largest)
{
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const std::string digits = hex ? value.substr(2) : value;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    uint64_t number = 0;
    bool fits = !digits.empty() && digits.size() <= 20 && digits.find_first_not_of(allowed) == std::string::npos;
    for (size_t i = 0; fits && i < digits.size(); ++i) {
        const char c = digits[i];
        const uint64_t digit = c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>((c | 0x20) - 'a' + 10);
        const uint64_t base = hex ? 16 : 10;
        fits = number <= (largest - digit) / base;
        number = number * base + digit;
    }
    if (!fits)
        throw UsageError("argument " + name + " takes a whole number from 0 to " + std::to_string(largest) + ", not '" +
                         value + "'");
    return number;
}

int32_t SignedNumberOf(const std::string& name, const std::string& value)
{
    const bool negative = !value.empty() && value[0] == '-';
    try {
        const uint64_t magnitude = NumberOf(name, negative ? value.substr(1) : value, negative ? 2147483648u : 2147483647u);
        return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    } catch (const UsageError&) {
        throw UsageError("argument " + name + " takes a whole number from -2147483648 to 2147483647, not '" + value +
                         "'");
    }
}

bool BoolOf(const std::string& name, const std::string& value)
{
    if (value == "1" || strcasecmp(value.c_str(), "true") == 0)
        return true;
    if (value == "0" || strcasecmp(value.c_str(), "false") == 0)
        return false;
    throw UsageError("argument " + name + " takes 0 or 1 (false or true), not '" + value + "'");
}

Common::GUID GuidOf(const std::string& name, const std::string& value)
{
    std::string text = value;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    Common::GUID guid;
    if (!Common::Guid::Parse(guid, text))
        throw UsageError("argument " + name + " takes a GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx), not '" + value +
                         "'");
    return guid;
}

std::vector<std::string> Items(const std::string& value)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (!value.empty() && start <= value.size()) {
        const size_t comma = value.find(',', start);
        items.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

// The one plain value of an argument without parts.
const std::string& PlainValue(const std::string& name, const std::vector<Given>& given)
{
    if (given.size() != 1)
        throw UsageError("argument " + name + " is given more than once");
    if (!given.front().part.empty())
        throw UsageError("argument " + name + " has no part '" + given.front().part + "'");
    return given.front().value;
}

// The parts of an argument made of parts: each part named, none twice, unless `repeated`.
std::map<std::string, std::vector<std::string>> PartsOf(const std::string& name, const std::vector<Given>& given,
                                                        const std::vector<std::string>& parts,
                                                        const std::vector<std::string>& repeated = {})
{
    std::map<std::string, std::vector<std::string>> found;
    for (const Given& g : given) {
        const auto known = std::find(parts.begin(), parts.end(), g.part);
        if (known == parts.end()) {
            std::string names;
            for (const std::string& p : parts)
                names += (names.empty() ? "" : ", ") + name + (p.empty() ? "" : "." + p);
            throw UsageError("argument " + name + " has no part '" + g.part + "' (its parts: " + names + ")");
        }
        std::vector<std::string>& values = found[g.part];
        if (!values.empty() && std::find(repeated.begin(), repeated.end(), g.part) == repeated.end())
            throw UsageError("argument " + name + (g.part.empty() ? "" : "." + g.part) + " is given more than once");
        values.push_back(g.value);
    }
    return found;
}

Common::Credentials CredentialsOf(const std::string& name, const std::vector<Given>& given)
{
    auto parts = PartsOf(name, given, {"UserName", "Password"});
    Common::Credentials credentials;
    if (parts.count("UserName"))
        credentials.UserName = TextOf(parts["UserName"].front());
    if (parts.count("Password"))
        credentials.Password = TextOf(parts["Password"].front());
    return credentials;
}

RedirectManagement::Target TargetOf(const std::string& name, const std::vector<Given>& given)
{
    auto parts = PartsOf(name, given, {"Address", "UserName", "Password", "ServiceID", "Certificate", "Key", "Chain"},
                         {"Chain"});
    RedirectManagement::Target target;
    if (!parts.count("Address"))
        throw UsageError("argument " + name + " needs " + name + ".Address=HOST[:PORT]");
    target.Address = TextOf(parts["Address"].front());
    if (parts.count("UserName") || parts.count("Password")) {
        Common::Credentials credentials;
        if (parts.count("UserName"))
            credentials.UserName = TextOf(parts["UserName"].front());
        if (parts.count("Password"))
            credentials.Password = TextOf(parts["Password"].front());
        target.Credentials.Set(credentials);
    }
    target.ServiceID = parts.count("ServiceID")
                           ? static_cast<uint32_t>(NumberOf(name + ".ServiceID", parts["ServiceID"].front(), UINT32_MAX))
                           : kAgentService;
    if (parts.count("Certificate") != parts.count("Key"))
        throw UsageError("argument " + name + " needs both " + name + ".Certificate=@DER and " + name +
                         ".Key=@DER (the client certificate and its private key)");
    if (!parts.count("Certificate")) {
        if (parts.count("Chain"))
            throw UsageError("argument " + name + ".Chain needs " + name + ".Certificate");
        return target;
    }
    RedirectManagement::CertificateList items(1);
    items.front().Body = BytesOf(name + ".Certificate", parts["Certificate"].front());
    items.front().Key = BytesOf(name + ".Key", parts["Key"].front());
    for (const std::string& link : parts["Chain"]) {
        SecurityManagement::CertificateWithKey item;
        item.Body = BytesOf(name + ".Chain", link);
        items.push_back(item);
    }
    target.Certificate.Set(items);
    return target;
}

std::unique_ptr<Binding::Request> MakeRequest(const Component& component, const Method& method,
                                              const std::vector<std::string>& arguments,
                                              const std::shared_ptr<OutputLines>& output);

// "COMPONENT/METHOD" and the parts as the recorded call's own NAME=VALUE arguments.
Core::ScriptPtr ScriptOf(const std::string& name, const std::vector<Given>& given)
{
    std::string call;
    std::vector<std::string> arguments;
    for (const Given& g : given) {
        if (g.part.empty()) {
            if (!call.empty())
                throw UsageError("argument " + name + " is given more than once");
            call = g.value;
        } else {
            arguments.push_back(g.part + "=" + g.value);
        }
    }
    const size_t slash = call.find('/');
    if (slash == std::string::npos)
        throw UsageError("argument " + name + " takes the call to record: " + name + "=COMPONENT/METHOD, and its " +
                         "arguments as " + name + ".NAME=VALUE");
    Call inner = MakeCall(call.substr(0, slash), call.substr(slash + 1), arguments);
    return Core::ScriptPtr(Binding::RequestScript::FromRequest(*inner.request).release());
}

template <class T>
Writer WriterOf(T value, const Argument& argument)
{
    const std::string name = argument.name;
    const Binding::Detail::ArgumentMode mode = argument.mode;
    return [value, name, mode](Serialization::Serializer& s) { WriteArgument(s, value, name, mode); };
}

Writer WriterFor(const Argument& a, const std::vector<Given>& given)
{
    const std::string name = a.name;
    switch (a.kind) {
    case Kind::kText: return WriterOf(TextOf(PlainValue(name, given)), a);
    case Kind::kU32: return WriterOf(static_cast<uint32_t>(NumberOf(name, PlainValue(name, given), UINT32_MAX)), a);
    case Kind::kI32: return WriterOf(SignedNumberOf(name, PlainValue(name, given)), a);
    case Kind::kU64: return WriterOf(static_cast<uint64_t>(NumberOf(name, PlainValue(name, given), UINT64_MAX)), a);
    case Kind::kBool: return WriterOf(BoolOf(name, PlainValue(name, given)), a);
    case Kind::kGuid: return WriterOf(GuidOf(name, PlainValue(name, given)), a);
    case Kind::kGuidList: {
        std::list<Common::GUID> ids;
        for (const std::string& item : Items(PlainValue(name, given)))
            ids.push_back(GuidOf(name, item));
        return WriterOf(ids, a);
    }
    case Kind::kU32List: {
        std::list<uint32_t> numbers;
        for (const std::string& item : Items(PlainValue(name, given)))
            numbers.push_back(static_cast<uint32_t>(NumberOf(name, item, UINT32_MAX)));
        return WriterOf(numbers, a);
    }
    case Kind::kBytes: return WriterOf(BytesOf(name, PlainValue(name, given)), a);
    case Kind::kCredentials: return WriterOf(CredentialsOf(name, given), a);
    case Kind::kTarget: return WriterOf(TargetOf(name, given), a);
    case Kind::kScript: return WriterOf(ScriptOf(name, given), a);
    case Kind::kRecord: break;
    }
    throw UsageError("argument " + name + " is a record agent-call cannot build; leave it out to pass an empty one");
}

bool IsContainer(const std::string& name) { return name == "vector" || name == "list" || name == "set" || name == "map"; }

void PrintField(Serialization::Deserializer& d, const std::string& label, OutputLines& lines);

// The lines of the field that is open: its text, or those of the fields inside it. The
// generic forms show as what they hold: a container's items as LABEL[0], LABEL[1], ...; an
// optional value as the value, or "(none)".
void PrintContent(Serialization::Deserializer& d, const std::string& label, OutputLines& lines)
{
    const Serialization::FieldInfo first = d.GetNextFieldInfo();
    if (first.IsUnnamed()) {
        std::u16string text;
        d.Read(Serialization::FieldInfo(), text);
        lines.push_back(label + ": " + Common::WideToUtf8(text));
        return;
    }
    if (IsContainer(first.Name) || first.Name == "optional_type") {
        d.BeginField(first);
        if (first.Name == "optional_type") {
            bool isNull = true;
            d.Read(Serialization::FieldInfo("is_null"), isNull);
            if (isNull || d.GetNextFieldInfo().IsUnnamed())
                lines.push_back(label + ": (none)");
            else
                PrintField(d, label, lines);
        } else {
            size_t count = 0;
            for (; !d.GetNextFieldInfo().IsUnnamed(); ++count)
                PrintField(d, label + "[" + std::to_string(count) + "]", lines);
            if (count == 0)
                lines.push_back(label + ": (empty)");
        }
        d.EndField(first);
        // Whatever follows the generic form inside the field, as fields of its own.
        while (!d.GetNextFieldInfo().IsUnnamed())
            PrintField(d, label + "." + d.GetNextFieldInfo().Name, lines);
        return;
    }
    while (!d.GetNextFieldInfo().IsUnnamed())
        PrintField(d, label + "." + d.GetNextFieldInfo().Name, lines);
}

// Opens the next field, prints it and closes it.
void PrintField(Serialization::Deserializer& d, const std::string& label, OutputLines& lines)
{
    const Serialization::FieldInfo field = d.GetNextFieldInfo();
    d.BeginField(field);
    PrintContent(d, label, lines);
    d.EndField(field);
}

// A request of the table's method: the given arguments in the method's order, and the
// out-arguments printed from the reply.
class TableRequest : public Binding::Detail::RequestBase {
public:
    TableRequest(const Binding::Detail::MethodDescriptor& descriptor, const Method& method, std::vector<Writer> writers,
                 const std::shared_ptr<OutputLines>& output)
        : RequestBase(descriptor), m_method(method), m_writers(std::move(writers)), m_output(output)
    {
    }

protected:
    void WriteArguments(Serialization::Serializer& s) override
    {
        for (const Writer& w : m_writers)
            w(s);
    }
    void ReadResults(Serialization::Deserializer& d) override
    {
        if (!m_output)
            return;
        m_output->clear();
        for (Serialization::FieldInfo next = d.GetNextFieldInfo(); !next.IsUnnamed(); next = d.GetNextFieldInfo()) {
            const Argument* argument = FindArgument(m_method, next.Name);
            if (argument && argument->IsOut()) {
                PrintField(d, next.Name, *m_output);
            } else {
                d.BeginField(next);
                d.EndField(next);
            }
        }
    }

private:
    const Method& m_method;
    std::vector<Writer> m_writers;
    std::shared_ptr<OutputLines> m_output;
};

std::unique_ptr<Binding::Request> MakeRequest(const Component& component, const Method& method,
                                              const std::vector<std::string>& arguments,
                                              const std::shared_ptr<OutputLines>& output)
{
    const GivenArguments given = Split(component, method, arguments);
    std::vector<Writer> writers;
    for (const Argument& a : method.arguments) {
        const auto it = given.find(a.name);
        if (it != given.end())
            writers.push_back(WriterFor(a, it->second));
    }
    const Binding::Detail::MethodDescriptor descriptor(component.number, method.number, component.name, method.name,
                                                       component.highestVersion, 1);
    return std::unique_ptr<Binding::Request>(new TableRequest(descriptor, method, std::move(writers), output));
}

std::string KnownComponents()
{
    std::string numbers;
    for (const Component& c : Components())
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(c.number);
    return numbers;
}

std::string KnownMethods(const Component& component)
{
    std::string methods;
    for (const Method& m : component.methods)
        methods += (methods.empty() ? "" : ", ") + std::to_string(m.number) + " " + m.name;
    return methods;
}

}  // namespace

Call MakeCall(const std::string& component, const std::string& method, const std::vector<std::string>& arguments)
{
    Call call;
    const bool number = !component.empty() && component.size() <= 9 &&
                        component.find_first_not_of("0123456789") == std::string::npos;
    call.component = number ? FindComponent(static_cast<uint32_t>(std::stoul(component))) : nullptr;
    if (!call.component)
        throw UsageError("unknown component '" + component + "' (agent-call knows " + KnownComponents() + ")");
    call.method = FindMethod(*call.component, method);
    if (!call.method)
        throw UsageError("component " + Describe(*call.component) + " has no method '" + method + "' (its methods: " +
                         KnownMethods(*call.component) + ")");
    call.output = std::make_shared<OutputLines>();
    call.request = MakeRequest(*call.component, *call.method, arguments, call.output);
    return call;
}

}  // namespace AgentCall
