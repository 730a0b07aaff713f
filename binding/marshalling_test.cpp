// Argument marshalling through whole calls: a request is built, carried as the wire
// carries it, served through a component stub and its routine, and its reply is read back.
#include "binding/binding_error.h"
#include "binding/request.h"
#include "binding/routine.h"
#include "binding/testing/calculator.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "common/base64.h"
#include "common/text.h"
#include "serialization/credential_pair.h"
#include "serialization/testing/state_fixture.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace {

// A record whose argument reader works in place: one that fails half-way keeps what it read.
struct Pair {
    uint32_t First = 0;
    uint32_t Second = 0;
    void Save(Serialization::Serializer& s) const
    {
        s.Write("First", First);
        s.Write("Second", Second);
    }
    void Load(Serialization::Deserializer& d)
    {
        d.Read("First", First);
        d.Read("Second", Second);
    }
};

}  // namespace

template <>
struct Binding::Detail::ReadsInPlace<Pair> : std::true_type {};

namespace {

using namespace BindingTesting;
using Binding::Detail::ArgumentMode;
using Binding::Detail::MethodDescriptor;

Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data2 = 0x1234;
    g.Data4[7] = 0x56;
    return g;
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// ---- every argument type in every mode ----------------------------------------------------

// A component that echoes: it keeps what it was given and hands back its reply value.
template <class T>
class Echo {
public:
    Common::Error Call(const T& in, T& out)
    {
        ++calls;
        seenIn = in;
        seenOut = out;
        out = reply;
        return Common::Error();
    }
    int calls = 0;
    T seenIn{}, seenOut{}, reply{};
};

template <class T>
class EchoStub : public Core::ComponentStub {
public:
    EchoStub(Echo<T>& echo, ArgumentMode inMode, ArgumentMode outMode)
        : m_echo(&echo), m_inMode(inMode), m_outMode(outMode)
    {
    }
    const Core::ComponentInfo& GetComponentInfo() override { return Core::ComponentInfoImpl<17>::Instance(); }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& h) override
    {
        if (methodId != 1)
            Binding::Detail::ThrowUnknownComponentMethod(0x0FA1000000000002ull, methodId);
        Binding::Detail::CreateRoutine(routine, m_echo, &Echo<T>::Call, {"Echo", "Call", version}, body, length, h,
                                       {"in", m_inMode}, {"out", m_outMode});
    }

private:
    Echo<T>* m_echo;
    ArgumentMode m_inMode, m_outMode;
};

// Modes as the columns of the tables below.
const ArgumentMode kModes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
// Whether an argument of the mode travels in the request and in the reply: for every type
// but wide strings, and for wide strings.
const bool kPlainRequest[] = {false, true, true, false, true, false, false, false, false, false};
const bool kPlainReply[] = {false, true, false, true, true, false, false, false, false, false};
const bool kWideRequest[] = {false, true, true, false, true, true, true, false, true, false};
const bool kWideReply[] = {false, true, false, true, true, true, false, true, true, false};

template <class T>
struct Values {
    T in, callerOut, reply;
};

struct Outcome {
    bool serverSawIn, serverSawCallerOut, callerGotReply;
    std::vector<uint8_t> requestPacket, replyBody;
};

template <class T>
Outcome Call(const Values<T>& v, ArgumentMode inMode, ArgumentMode outMode)
{
    Echo<T> echo;
    echo.reply = v.reply;
    EchoStub<T> stub(echo, inMode, outMode);
    T out = v.callerOut;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<const T&, T&>(
        MethodDescriptor(4002, 1, "Echo", "Call", 1, 1), {v.in, "in", inMode}, {out, "out", outMode});
    request->SetSelectedVersion(1);
    Served s = Serve(stub, request->GetMessage());
    EXPECT_EQ(echo.calls, 1);
    EXPECT_TRUE(s.runResult.IsSuccess());
    Common::Error result;
    request->ReadReply(result, *s.reply);
    EXPECT_TRUE(result.IsSuccess()) << std::hex << result.Code();

    Outcome o;
    o.serverSawIn = echo.seenIn == v.in;
    o.serverSawCallerOut = echo.seenOut == v.callerOut;
    o.callerGotReply = out == v.reply;
    o.requestPacket = s.parameters;
    o.replyBody = s.handler->body;
    // What is not carried keeps its value: the server's default, the caller's own.
    if (!o.serverSawIn) {
        EXPECT_TRUE(echo.seenIn == T{}) << "mode " << inMode;
    }
    if (!o.callerGotReply) {
        EXPECT_TRUE(out == v.callerOut) << "mode " << outMode;
    }
    return o;
}

// Runs the in-argument through every mode (the out-argument in mode 0), then the
// out-argument (the in-argument in mode 1), against the tables.
template <class T>
void ModeTable(const char* type, const Values<T>& v, const bool* request, const bool* reply)
{
    for (size_t i = 0; i < sizeof kModes / sizeof kModes[0]; ++i) {
        const ArgumentMode m = kModes[i];
        Outcome in = Call(v, m, 0);
        EXPECT_EQ(in.serverSawIn, request[i]) << type << " in-argument, mode " << m;
        // An in-argument never comes back, whatever its mode.
        EXPECT_TRUE(in.callerGotReply) << type << " mode " << m;
        Outcome out = Call(v, 1, m);
        EXPECT_EQ(out.serverSawCallerOut, request[i]) << type << " out-argument in the request, mode " << m;
        EXPECT_EQ(out.callerGotReply, reply[i]) << type << " out-argument in the reply, mode " << m;
    }
}

class Marshalling : public SerializationTesting::StateFixture {};

TEST_F(Marshalling, EveryTypeInEveryMode)
{
    ModeTable<uint32_t>("u32", {7, 11, 13}, kPlainRequest, kPlainReply);
    ModeTable<uint64_t>("u64", {1ull << 40, 5, 0xFFFFFFFFFFFFFFFFull}, kPlainRequest, kPlainReply);
    ModeTable<int32_t>("i32", {-7, 11, -13}, kPlainRequest, kPlainReply);
    ModeTable<bool>("bool", {true, true, false}, kPlainRequest, kPlainReply);
    ModeTable<std::string>("narrow string", {"in", "caller", "reply"}, kPlainRequest, kPlainReply);
    ModeTable<std::vector<uint8_t>>("blob", {{1, 2, 3}, {9}, {0, 255}}, kPlainRequest, kPlainReply);
    ModeTable<Common::GUID>("GUID", {Guid(1), Guid(2), Guid(3)}, kPlainRequest, kPlainReply);
    ModeTable<std::list<Common::GUID>>("GUID list", {{Guid(1), Guid(2)}, {Guid(3)}, {Guid(4), Guid(5), Guid(6)}},
                                       kPlainRequest, kPlainReply);
    ModeTable<Point>("record", {{1, u"one"}, {2, u"two"}, {3, u"three"}}, kPlainRequest, kPlainReply);
    ModeTable<std::u16string>("wide string", {u"clear in", u"caller's", u"from server"}, kWideRequest, kWideReply);
    ModeTable<Core::User>("user", {{u"S-1-22-1-1", u"in"}, {u"S-1-22-1-2", u"caller"}, {u"S-1-22-1-3", u"reply"}},
                          kPlainRequest, kPlainReply);
}

TEST_F(Marshalling, AUserIsItsNameThenItsUid)
{
    const Values<Core::User> v{{u"S-1-22-1-1000", u"alice"}, {u"S-1-22-1-0", u"root"}, {u"S-1-22-1-34", u"backup"}};
    Outcome o = Call(v, 0, 0);
    for (const auto& c : {std::make_pair(&o.requestPacket, std::string("/XML_SERIALIZER/request_Echo_Call/in")),
                          std::make_pair(&o.replyBody, std::string("/XML_SERIALIZER/reply_Echo_Call/out"))}) {
        EXPECT_EQ(XPath(*c.first, "count(" + c.second + "/*)").value, "2") << c.second;
        EXPECT_EQ(XPath(*c.first, "name(" + c.second + "/*[1])").value, "Name") << c.second;
        EXPECT_EQ(XPath(*c.first, "name(" + c.second + "/*[2])").value, "UID") << c.second;
    }
    EXPECT_EQ(XPath(o.requestPacket, "string(/XML_SERIALIZER/request_Echo_Call/in/Name)").value, "alice");
    EXPECT_EQ(XPath(o.requestPacket, "string(/XML_SERIALIZER/request_Echo_Call/in/UID)").value, "S-1-22-1-1000");
    EXPECT_EQ(XPath(o.replyBody, "string(/XML_SERIALIZER/reply_Echo_Call/out/UID)").value, "S-1-22-1-34");
}

TEST_F(Marshalling, AUserFieldThatIsMissingKeepsItsPart)
{
    struct Case {
        const char* what;
        std::string packet;
        Binding::Detail::ArgumentMode mode;
        bool read;
        Core::User expected;
    } cases[] = {
        {"both", "<info><Name>n</Name><UID>u</UID></info>", 0, true, {u"u", u"n"}},
        {"no UID", "<info><Name>n</Name></info>", 3, true, {u"S-kept", u"n"}},
        {"no Name", "<info><UID>u</UID></info>", 0, true, {u"u", u"kept"}},
        // Fields are taken in order: a Name after the UID is not looked for.
        {"UID before Name", "<info><UID>u</UID><Name>n</Name></info>", 0, true, {u"u", u"kept"}},
        {"no argument", "<other/>", 0, false, {u"S-kept", u"kept"}},
        {"an enciphered mode", "<info><Name>n</Name><UID>u</UID></info>", 4, false, {u"S-kept", u"kept"}},
    };
    for (const Case& c : cases) {
        const std::string doc = "<XML_SERIALIZER>" + c.packet + "</XML_SERIALIZER>";
        std::unique_ptr<Serialization::Deserializer> d =
            Serialization::CreateXMLPacketDeserializer(doc.data(), static_cast<uint32_t>(doc.size()), 0);
        Core::User user{u"S-kept", u"kept"};
        EXPECT_EQ(Binding::Detail::ReadArgument(*d, user, "info", c.mode), c.read) << c.what;
        EXPECT_TRUE(user == c.expected) << c.what << ": " << Common::WideToUtf8(user.Name) << " "
                                        << Common::WideToUtf8(user.UID);
    }
}

TEST_F(Marshalling, EncipheredModesCarryWideStringsOnlyInThePasswordForm)
{
    const Values<std::u16string> v{u"clear in", u"caller's", u"from server"};
    for (ArgumentMode m : {4, 5, 6, 7}) {
        // In mode 6 the in-argument is not sent at all, nor (mode 5) the reply's out-argument.
        Outcome in = Call(v, m, 6);
        Outcome out = Call(v, 5, m);
        for (const Outcome* o : {&in, &out}) {
            EXPECT_FALSE(Contains(o->requestPacket, "clear in")) << "mode " << m;
            EXPECT_FALSE(Contains(o->requestPacket, "caller's")) << "mode " << m;
            EXPECT_FALSE(Contains(o->replyBody, "from server")) << "mode " << m;
        }
        if (m != 6) {
            XPathResult field = XPath(in.requestPacket, "string(/XML_SERIALIZER/request_Echo_Call/in)");
            ASSERT_EQ(field.status, 0);
            EXPECT_FALSE(field.value.empty());
            EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(field.value)), v.in) << "mode " << m;
        }
        if (m != 5) {
            XPathResult field = XPath(out.replyBody, "string(/XML_SERIALIZER/reply_Echo_Call/out)");
            ASSERT_EQ(field.status, 0);
            EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(field.value)), v.reply) << "mode " << m;
        }
    }
    // The plain modes carry the text as it is.
    Outcome plain = Call(v, 0, 0);
    EXPECT_TRUE(Contains(plain.requestPacket, "clear in"));
    EXPECT_TRUE(Contains(plain.replyBody, "from server"));
}

// ---- method signatures --------------------------------------------------------------------

class Signatures : public SerializationTesting::StateFixture {
protected:
    Calculator calculator;
    CalculatorStub stub{calculator};

    // Serves the request and reads its reply; returns the call's result.
    Common::Error Run(Binding::Request& request, Served* served = nullptr)
    {
        Served s = Serve(stub, request.GetMessage());
        Common::Error result;
        request.ReadReply(result, *s.reply);
        if (served)
            *served = std::move(s);
        return result;
    }
};

TEST_F(Signatures, InValuesAndOutReferences)
{
    uint32_t sum = 5;
    auto add = MakeAddRequest(2, 3, sum);
    Served s;
    EXPECT_TRUE(Run(*add, &s).IsSuccess());
    EXPECT_EQ(sum, 5u);
    // "a" (mode 0 by value) and "b" (mode 1) travel; "sum" (mode 2) does not.
    EXPECT_EQ(XPath(s.parameters, "string(/XML_SERIALIZER/request_Calculator_Add/a)").value, "2");
    EXPECT_EQ(XPath(s.parameters, "string(/XML_SERIALIZER/request_Calculator_Add/b)").value, "3");
    EXPECT_EQ(XPath(s.parameters, "count(/XML_SERIALIZER/request_Calculator_Add/*)").value, "2");
    // The reply: "result", then the out-argument; "a" is a value and never comes back.
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_Calculator_Add/*)").value, "2");
    EXPECT_EQ(XPath(s.handler->body, "name(/XML_SERIALIZER/reply_Calculator_Add/*[1])").value, "result");
    EXPECT_EQ(XPath(s.handler->body, "string(/XML_SERIALIZER/reply_Calculator_Add/sum)").value, "5");
}

TEST_F(Signatures, WideStringsAndSecrets)
{
    Common::GUID session;
    std::u16string token = u"old";
    auto logon = MakeLogonRequest(u"anna", u"s3cret pass", session, token);
    Served s;
    EXPECT_TRUE(Run(*logon, &s).IsSuccess());
    EXPECT_EQ(calculator.seenUser, u"anna");
    EXPECT_EQ(calculator.seenPassword, u"s3cret pass");
    EXPECT_EQ(session.Data1, 4u * 100 + 11);
    EXPECT_EQ(token, u"token of anna");
    EXPECT_FALSE(Contains(s.parameters, "s3cret"));
    EXPECT_TRUE(Contains(s.parameters, "anna"));
    EXPECT_FALSE(Contains(s.handler->body, "token of"));
}

TEST_F(Signatures, NoArgumentsGiveAnEmptyRequestFieldAndAReplyOfTheResultAlone)
{
    auto ping = MakePingRequest();
    Served s;
    EXPECT_TRUE(Run(*ping, &s).IsSuccess());
    EXPECT_EQ(calculator.pings, 1);
    EXPECT_EQ(XPath(s.parameters, "count(/XML_SERIALIZER/*)").value, "1");
    EXPECT_EQ(XPath(s.parameters, "count(/XML_SERIALIZER/request_Calculator_Ping)").value, "1");
    EXPECT_EQ(XPath(s.parameters, "count(/XML_SERIALIZER/request_Calculator_Ping/node())").value, "0");
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_Calculator_Ping/*)").value, "1");
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_Calculator_Ping/result)").value, "1");
}

TEST_F(Signatures, ListsBlobsAndRecords)
{
    uint32_t count = 0;
    std::vector<uint8_t> digest{7};
    auto countRequest = MakeCountRequest({Guid(10), Guid(20), Guid(30)}, count, digest);
    Served s;
    EXPECT_TRUE(Run(*countRequest, &s).IsSuccess());
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(digest, (std::vector<uint8_t>{10, 20, 30}));
    // The list in its generic form, the blob as Base64 (checked by the base64 tool).
    EXPECT_EQ(XPath(s.parameters, "count(/XML_SERIALIZER/request_Calculator_Count/ids/list/item)").value, "3");
    EXPECT_EQ(XPath(s.parameters, "string(/XML_SERIALIZER/request_Calculator_Count/ids/list/item[2])").value,
              "00000014-1234-0000-0000-000000000056");
    std::string blob = XPath(s.handler->body, "string(/XML_SERIALIZER/reply_Calculator_Count/digest)").value;
    TestShell::Result decoded = TestShell::Run("printf %s '" + blob + "' | base64 -d | od -An -tu1");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_NE(decoded.output.find("10  20  30"), std::string::npos) << decoded.output;

    Point moved{5, u"before"};
    bool changed = false;
    auto move = MakeMoveRequest({1, u"p"}, moved, changed);
    EXPECT_TRUE(Run(*move, &s).IsSuccess());
    EXPECT_TRUE((moved == Point{2, u"p'"}));
    EXPECT_TRUE(changed);
    EXPECT_EQ(XPath(s.parameters, "string(/XML_SERIALIZER/request_Calculator_Move/p/Name)").value, "p");
}

TEST_F(Signatures, AnOutArgumentNamedResultFollowsTheResult)
{
    uint32_t queue = 77;
    auto create = MakeCreateQueueRequest(5, queue);
    Served s;
    EXPECT_TRUE(Run(*create, &s).IsSuccess());
    // Mode 0: the caller's value travels in the request as well.
    EXPECT_EQ(calculator.seenQueueResult, 77u);
    EXPECT_EQ(queue, 1005u);
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_Calculator_CreateQueue/result)").value, "2");
    EXPECT_EQ(XPath(s.handler->body, "string(/XML_SERIALIZER/reply_Calculator_CreateQueue/result[2])").value, "1005");
}

TEST_F(Signatures, TheSelectedVersionIsTheBaseVersionOfTheServedCall)
{
    uint32_t sum = 0;
    auto add = MakeAddRequest(1, 1, sum);
    add->SetSelectedVersion(2);
    Served s;
    EXPECT_TRUE(Run(*add, &s).IsSuccess());
    EXPECT_EQ(s.interfaceVersion, 2u);
    EXPECT_EQ(s.header.Signature, 0x4B6C);
    EXPECT_TRUE(s.header.IsCurrentVersion());
}

// ---- readers never fail a call ------------------------------------------------------------

// A reply body written by hand: under "reply_Calculator_<method>", "result" (success unless
// given) and then the fields of `write`.
template <class F>
std::unique_ptr<Communication::ReplyMessage> HandReply(const std::string& method, F write,
                                                       const Common::Error& result = Common::Error())
{
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("reply_Calculator_" + method);
    s->Write("result", result);
    write(*s);
    s->EndField("reply_Calculator_" + method);
    return MakeReply(Common::Error(), s->GetOutput());
}

TEST_F(Signatures, MissingOrUnreadableOutArgumentsKeepTheCallersValues)
{
    Common::GUID session = Guid(9);
    std::u16string token = u"keep";
    auto logon = MakeLogonRequest(u"u", u"p", session, token);
    Common::Error result;

    // No out-arguments at all.
    logon->ReadReply(result, *HandReply("Logon", [](Serialization::Serializer&) {}));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_TRUE(session == Guid(9));
    EXPECT_EQ(token, u"keep");

    // A GUID that is no GUID, a token that is no password field.
    logon->ReadReply(result, *HandReply("Logon", [](Serialization::Serializer& s) {
        s.Write("session", std::string("not a guid"));
        s.Write("token", std::u16string(u"not enciphered"));
    }));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_TRUE(session == Guid(9));
    EXPECT_EQ(token, u"keep");

    // The first out-argument missing: the next is still found by its name.
    logon->ReadReply(result, *HandReply("Logon", [](Serialization::Serializer& s) {
        s.Write("token", Serialization::EncodePassword(u"fresh"));
    }));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_TRUE(session == Guid(9));
    EXPECT_EQ(token, u"fresh");

    // A number that is no number.
    uint32_t sum = 4;
    auto add = MakeAddRequest(1, 2, sum);
    add->ReadReply(result, *HandReply("Add", [](Serialization::Serializer& s) { s.Write("sum", std::string("x")); }));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(sum, 4u);
}

TEST_F(Signatures, AnOutArgumentIsSentFromACopyOrFromTheCallersVariable)
{
    // An out-argument sends a copy taken when the request is made, as a request kept for
    // later needs, and the value read back reaches the variable and the copy, which the
    // next message sends; a CallersVariable sends the variable as it stands each time.
    using Binding::Detail::CallersVariable;
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Binding::Request>(uint32_t&)> make;
        uint32_t firstSent, secondSent;
    };
    const Case cases[] = {
        {"a copy", [](uint32_t& queue) { return MakeCreateQueueRequest(5, queue); }, 1, 1005},
        {"the caller's variable",
         [](uint32_t& queue) {
             return Binding::Detail::MakeRequest<uint32_t, CallersVariable<uint32_t>>(
                 CalculatorMethod(kCreateQueue, "CreateQueue"), {5, "type", 0}, {queue, "result", 0});
         },
         77, 3},
    };
    for (const Case& c : cases) {
        uint32_t queue = 1;
        auto create = c.make(queue);
        queue = 77;
        Served s;
        EXPECT_TRUE(Run(*create, &s).IsSuccess());
        EXPECT_EQ(calculator.seenQueueResult, c.firstSent) << c.what;
        EXPECT_EQ(queue, 1005u) << c.what;
        queue = 3;
        EXPECT_TRUE(Run(*create, &s).IsSuccess());
        EXPECT_EQ(calculator.seenQueueResult, c.secondSent) << c.what;
    }
}

TEST_F(Signatures, ACallersVariableOf64KiBIsSentAndReadBackByteForByte)
{
    using Binding::Detail::CallersVariable;
    Served s;

    // A body of 64 KiB in and out, byte for byte.
    uint32_t count = 0;
    std::vector<uint8_t> digest(65536);
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    const std::vector<uint8_t> sent = digest;
    auto count64k = Binding::Detail::MakeRequest<std::list<Common::GUID>, CallersVariable<uint32_t>,
                                                 CallersVariable<std::vector<uint8_t>>>(
        CalculatorMethod(kCount, "Count"), {std::list<Common::GUID>{Guid(1)}, "ids", 0}, {count, "count", 0},
        {digest, "digest", 0});
    EXPECT_TRUE(Run(*count64k, &s).IsSuccess());
    EXPECT_TRUE(Contains(s.parameters, "<digest>" + Common::Base64Encode(sent) + "</digest>"));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(digest, (std::vector<uint8_t>{1}));

    // A reply that does not read leaves the variable as it was.
    Common::Error result;
    count64k->ReadReply(result, *HandReply("Count", [](Serialization::Serializer& s) {
        s.Write("count", std::string("x"));
        s.Write("digest", std::string("not Base64!"));
    }));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(digest, (std::vector<uint8_t>{1}));
}

TEST_F(Signatures, ARecordReadInPlaceReachesTheCallerOnlyWhole)
{
    // The first field read, the second not: the caller's record stays as it was, whether
    // the request keeps a copy of it or only the variable.
    auto reply = [](const std::string& second) {
        return HandReply("Fail", [second](Serialization::Serializer& s) {
            Serialization::SerializerFieldScope scope(s, "pair");
            s.Write("First", uint32_t(10));
            s.Write("Second", second);
        });
    };
    Pair pair{1, 2}, variable{1, 2};
    std::unique_ptr<Binding::Request> requests[] = {
        Binding::Detail::MakeRequest<Pair&>(CalculatorMethod(kFail, "Fail"), {pair, "pair", 0}),
        Binding::Detail::MakeRequest<Binding::Detail::CallersVariable<Pair>>(CalculatorMethod(kFail, "Fail"),
                                                                             {variable, "pair", 0}),
    };
    Pair* targets[] = {&pair, &variable};
    for (size_t i = 0; i < 2; ++i) {
        Common::Error result;
        requests[i]->ReadReply(result, *reply("x"));
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(targets[i]->First, 1u) << i;
        EXPECT_EQ(targets[i]->Second, 2u) << i;
        requests[i]->ReadReply(result, *reply("20"));
        EXPECT_EQ(targets[i]->First, 10u) << i;
        EXPECT_EQ(targets[i]->Second, 20u) << i;
    }
}

TEST_F(Signatures, AModeThatIsNotSentIsNotRead)
{
    // The reply carries "b", an in-argument (mode 1): nothing is read back into it, and an
    // out-argument in mode 1 would not be either.
    uint32_t out = 3;
    auto request = Binding::Detail::MakeRequest<uint32_t&>(CalculatorMethod(kFail, "Fail"), {out, "out", 1});
    Common::Error result;
    request->ReadReply(result, *HandReply("Fail", [](Serialization::Serializer& s) { s.Write("out", uint32_t(8)); }));
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(out, 3u);

    // A request that carries "sum" (mode 2 on the serving side): the routine does not read it.
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("request_Calculator_Add");
    s->Write("a", uint32_t(1));
    s->Write("b", uint32_t(2));
    s->Write("sum", uint32_t(1000));
    s->EndField("request_Calculator_Add");
    std::vector<uint8_t> packet = s->GetOutput();
    struct Spy {
        uint32_t seen = 0;
        Common::Error Add(uint32_t, uint32_t, uint32_t& sum)
        {
            seen = sum;
            return Common::Error();
        }
    } spy;
    std::unique_ptr<Core::Routine> routine;
    Binding::Detail::CreateRoutine(routine, &spy, &Spy::Add, {kCalculatorName, "Add", 1}, packet.data(),
                                   packet.size(), boost::weak_ptr<Core::CompletionHandler>(), {"a", 0}, {"b", 1},
                                   {"sum", 2});
    Common::Error r;
    routine->Run(r);
    EXPECT_TRUE(r.IsSuccess());
    EXPECT_EQ(spy.seen, 0u);
}

TEST_F(Signatures, AReplyWithoutItsFieldFailsTheCallAndChangesNothing)
{
    uint32_t sum = 4;
    auto add = MakeAddRequest(1, 2, sum);
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("reply_Calculator_Other");
    s->Write("result", Common::Error());
    s->Write("sum", uint32_t(3));
    s->EndField("reply_Calculator_Other");
    Common::Error result;
    add->ReadReply(result, *MakeReply(Common::Error(), s->GetOutput()));
    EXPECT_EQ(result.Code(), Serialization::ErrorCode::kInconsistentDeserialize);
    EXPECT_EQ(sum, 4u);

    // An empty reply body (the serving side could not write one).
    add->ReadReply(result, *MakeReply(Common::Error(), {}));
    EXPECT_TRUE(result.IsFailure());
    EXPECT_EQ(sum, 4u);

    // A result that is no error record.
    auto bad = Serialization::CreateXMLPacketSerializer(2);
    bad->BeginField("reply_Calculator_Add");
    bad->Write("result", std::string("!!"));
    bad->Write("sum", uint32_t(3));
    bad->EndField("reply_Calculator_Add");
    add->ReadReply(result, *MakeReply(Common::Error(), bad->GetOutput()));
    EXPECT_EQ(result.Code(), Serialization::ErrorCode::kNoData);
    EXPECT_EQ(sum, 4u);
}

// ---- routine outcomes ---------------------------------------------------------------------

class Routines : public Signatures {
protected:
    // Runs Fail with the calculator's behaviour; the caller's variable starts at 1.
    Common::Error RunFail(Served& s, uint32_t& out)
    {
        out = 1;
        auto request = MakeFailRequest(out);
        return Run(*request, &s);
    }
};

TEST_F(Routines, AFailedMethodRepliesWithItsResultAlone)
{
    calculator.behaviour = Calculator::kReturnError;
    calculator.failure = Common::Error(0x77, 0x00A10001, "no such thing");
    Served s;
    uint32_t out = 0;
    Common::Error result = RunFail(s, out);
    EXPECT_EQ(result.Code(), 0x00A10001u);
    EXPECT_EQ(result.NarrowText(), "no such thing");
    EXPECT_EQ(s.handler->result.Code(), 0x00A10001u);
    EXPECT_EQ(out, 1u) << "the method set its out-argument, but it failed";
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_Calculator_Fail/*)").value, "1");
}

TEST_F(Routines, AThrownErrorBecomesTheRoutinesFailureWithItAsCause)
{
    calculator.behaviour = Calculator::kThrowError;
    calculator.failure = Common::Error(0x78, 0x00A10002, "thrown");
    Served s;
    uint32_t out = 0;
    Common::Error result = RunFail(s, out);
    EXPECT_EQ(result.Code(), 0xAD000Fu);
    uint32_t number = 0;
    EXPECT_TRUE(result.CatalogueNumber(number));
    EXPECT_EQ(number, 554u);
    // The cause crossed the wire with it.
    EXPECT_EQ(result.Reason().Code(), 0x00A10002u);
    EXPECT_EQ(result.Reason().NarrowText(), "thrown");
    EXPECT_EQ(s.runResult.Code(), 0xAD000Fu);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(XPath(s.handler->body, "count(/XML_SERIALIZER/reply_Calculator_Fail/*)").value, "1");
}

TEST_F(Routines, AnyOtherExceptionIsAnsweredAsWell)
{
    for (Calculator::Behaviour b : {Calculator::kThrowStd, Calculator::kThrowOther}) {
        calculator.behaviour = b;
        Served s;
        uint32_t out = 0;
        Common::Error result = RunFail(s, out);
        EXPECT_EQ(result.Code(), 0xAD000Fu);
        EXPECT_EQ(s.handler->calls, 1);
        EXPECT_EQ(result.Reason().Code(), 0xAD0001u);
        if (b == Calculator::kThrowStd) {
            EXPECT_NE(result.Reason().NarrowText().find("out of spoons"), std::string::npos);
        }
        EXPECT_EQ(out, 1u);
    }
}

TEST_F(Routines, AReplyThatCannotBeWrittenIsEmptyAndSaysSo)
{
    // A plain wide out-argument holding a character that XML cannot carry.
    struct Namer {
        Common::Error Name(std::u16string& out)
        {
            out = u"bad\x01text";
            return Common::Error();
        }
    } namer;
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("request_N_Name");
    s->EndField("request_N_Name");
    std::vector<uint8_t> packet = s->GetOutput();
    auto handler = boost::make_shared<RecordingHandler>();
    std::unique_ptr<Core::Routine> routine;
    Binding::Detail::CreateRoutine(routine, &namer, &Namer::Name, {"N", "Name", 1}, packet.data(), packet.size(),
                                   handler, {"out", 2});
    Common::Error result;
    routine->Run(result);
    EXPECT_EQ(result.Code(), 0xAD0010u);
    ASSERT_EQ(handler->calls, 1);
    EXPECT_EQ(handler->result.Code(), 0xAD0010u);
    uint32_t number = 0;
    EXPECT_TRUE(handler->result.CatalogueNumber(number));
    EXPECT_EQ(number, 553u);
    EXPECT_TRUE(handler->result.HasReason());
    EXPECT_TRUE(handler->body.empty());
    EXPECT_TRUE(handler->nullBody);
}

// A const method of an interface is served like any other: its in-argument read, its
// out-argument written.
TEST_F(Routines, ConstMethodsAreServed)
{
    struct Doubler {
        uint32_t factor = 2;
        Common::Error Twice(uint32_t in, uint32_t& out) const
        {
            out = in * factor;
            return Common::Error();
        }
    };
    const Doubler doubler;
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("request_D_Twice");
    s->Write("in", uint32_t(21));
    s->EndField("request_D_Twice");
    std::vector<uint8_t> packet = s->GetOutput();
    auto handler = boost::make_shared<RecordingHandler>();
    std::unique_ptr<Core::Routine> routine;
    Binding::Detail::CreateRoutine(routine, &doubler, &Doubler::Twice, {"D", "Twice", 1}, packet.data(),
                                   packet.size(), handler, {"in", 1}, {"out", 2});
    Common::Error result;
    routine->Run(result);
    EXPECT_TRUE(result.IsSuccess());
    ASSERT_EQ(handler->calls, 1);
    EXPECT_TRUE(Contains(handler->body, "<out>42</out>"));
}

TEST_F(Routines, UnknownMethodNumbers)
{
    for (uint32_t m : {0u, uint32_t(kMethodCount) + 1}) {
        std::unique_ptr<Core::Routine> routine;
        try {
            stub.CreateRoutine(routine, m, nullptr, 0, 1, boost::weak_ptr<Core::CompletionHandler>());
            ADD_FAILURE() << "method " << m;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0xAD000Bu);
            EXPECT_EQ(e.NarrowText(), "ERROR_UNKNOWN_COMPONENT_METHOD");
        }
        EXPECT_EQ(routine, nullptr);
    }
}

TEST_F(Routines, ABodyWithoutTheRequestFieldMakesNoRoutine)
{
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("request_Calculator_Ping");
    s->EndField("request_Calculator_Ping");
    std::vector<uint8_t> ping = s->GetOutput();
    const struct {
        const char* what;
        std::vector<uint8_t> body;
        uint32_t code;
    } cases[] = {
        {"another method's field", ping, Serialization::ErrorCode::kInconsistentDeserialize},
        {"no packet", {}, Serialization::ErrorCode::kNoMetaInfo},
        {"no XML", {'x', 'y'}, Serialization::ErrorCode::kInvalidPacket},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Core::Routine> routine;
        try {
            stub.CreateRoutine(routine, kAdd, c.body.data(), c.body.size(), 1, boost::weak_ptr<Core::CompletionHandler>());
            ADD_FAILURE() << c.what;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
        }
        EXPECT_EQ(routine, nullptr);
    }
}

TEST_F(Routines, AHandlerGoneBeforeTheMethodReturnsGetsNothing)
{
    uint32_t out = 0;
    auto fail = MakeFailRequest(out);
    std::unique_ptr<Communication::RequestMessage> received = Transmit(fail->GetMessage());
    const Connectivity::Packet& body = received->GetBody();
    const uint8_t* p = body.Data() + 6;
    uint64_t remaining = body.Size() - 6;
    Core::ParametersMap properties;
    ASSERT_TRUE(Core::ReadPropertiesBlock(p, remaining, properties));

    auto handler = boost::make_shared<RecordingHandler>();
    boost::weak_ptr<RecordingHandler> watch = handler;
    std::unique_ptr<Core::Routine> routine;
    stub.CreateRoutine(routine, kFail, p, remaining, 1, handler);
    calculator.behaviour = Calculator::kDropHandler;
    calculator.handlerToDrop = handler;
    handler.reset();
    ASSERT_FALSE(watch.expired());
    Common::Error result(1, 1);
    routine->Run(result);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_TRUE(watch.expired());
}

// ---- routine hooks ------------------------------------------------------------------------

struct HookLog {
    int created = 0;
    int runs = 0;
    bool flag = true;
    boost::weak_ptr<void> scope;
    bool scopeAliveInMethod = false;
    bool scopeAliveAtCompletion = true;
};
HookLog g_hooks;

void OnCreated() { ++g_hooks.created; }
void OnRun(boost::shared_ptr<void>& scope, bool flag)
{
    ++g_hooks.runs;
    g_hooks.flag = flag;
    scope = boost::make_shared<int>(1);
    g_hooks.scope = scope;
}

class ScopeWatch : public Core::CompletionHandler {
public:
    void Complete(const Common::Error&, const uint8_t*, uint64_t) override
    {
        g_hooks.scopeAliveAtCompletion = !g_hooks.scope.expired();
    }
};

TEST(RoutineHooks, CreatedAndRunHooksFrameTheMethod)
{
    Binding::Detail::SetRoutineCreatedHook(&OnCreated);
    Binding::Detail::SetRoutineRunHook(&OnRun);
    EXPECT_EQ(Binding::Detail::GetRoutineCreatedHook(), &OnCreated);
    EXPECT_EQ(Binding::Detail::GetRoutineRunHook(), &OnRun);

    struct Probe {
        Common::Error Ping()
        {
            g_hooks.scopeAliveInMethod = !g_hooks.scope.expired();
            return Common::Error();
        }
    } probe;
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("request_P_Ping");
    s->EndField("request_P_Ping");
    std::vector<uint8_t> packet = s->GetOutput();
    auto handler = boost::make_shared<ScopeWatch>();
    std::unique_ptr<Core::Routine> routine;
    Binding::Detail::CreateRoutine(routine, &probe, &Probe::Ping, {"P", "Ping", 1}, packet.data(), packet.size(),
                                   handler);
    EXPECT_EQ(g_hooks.created, 1);
    EXPECT_EQ(g_hooks.runs, 0);
    Common::Error result;
    routine->Run(result);
    Binding::Detail::SetRoutineCreatedHook(nullptr);
    Binding::Detail::SetRoutineRunHook(nullptr);

    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(g_hooks.runs, 1);
    EXPECT_FALSE(g_hooks.flag);
    EXPECT_TRUE(g_hooks.scopeAliveInMethod);
    EXPECT_FALSE(g_hooks.scopeAliveAtCompletion);
}

// ---- properties and the operational context -----------------------------------------------

TEST(RequestProperties, TheCallersContextTravelsAsProperties)
{
    Calculator calculator;
    CalculatorStub stub(calculator);
    Binding::SetOperationalContextHook([](Core::ParametersMap& p) {
        p["user"] = u"S-1-22-1-1000";
        p["{A39E6CDD-F057-4473-A1D2-CEADE12352B9}"] = u"6B29FC40-CA47-1067-B31D-00DD010662DA";
        return true;
    });
    auto with = MakePingRequest();
    Binding::SetOperationalContextHook([](Core::ParametersMap& p) {
        p["ignored"] = u"x";
        return false;
    });
    auto without = MakePingRequest();
    Binding::SetOperationalContextHook([](Core::ParametersMap&) -> bool { throw Common::Error(1, 0xB70008); });
    auto failing = MakePingRequest();
    Binding::SetOperationalContextHook(Binding::OperationalContextHook());

    with->SetProperty("extra", u"1");
    with->SetProperty("user", u"replaced");
    Served s = Serve(stub, with->GetMessage());
    EXPECT_EQ(s.properties.size(), 3u);
    EXPECT_EQ(s.properties["user"], u"replaced");
    EXPECT_EQ(s.properties["extra"], u"1");
    EXPECT_EQ(s.properties["{A39E6CDD-F057-4473-A1D2-CEADE12352B9}"], u"6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_TRUE(Serve(stub, without->GetMessage()).properties.empty());
    EXPECT_TRUE(Serve(stub, failing->GetMessage()).properties.empty());
    EXPECT_EQ(calculator.pings, 3);
}

TEST(RequestProperties, ServerErrorLogSwitch)
{
    const struct {
        const char16_t* value;
        bool enabled;
    } cases[] = {{nullptr, true}, {u"1", false}, {u"0", true}, {u"true", true}, {u"", true}, {u"1 ", true}};
    for (const auto& c : cases) {
        Core::ParametersMap p;
        if (c.value)
            p[Binding::Detail::kServerErrorLogProperty] = c.value;
        EXPECT_EQ(Binding::Detail::IsServerErrorLogEnabled(p), c.enabled) << (c.value ? "set" : "absent");
    }
    Calculator calculator;
    CalculatorStub stub(calculator);
    auto ping = MakePingRequest();
    Binding::Detail::DisableServerErrorLog(*ping);
    Served s = Serve(stub, ping->GetMessage());
    EXPECT_EQ(s.properties[Binding::Detail::kServerErrorLogProperty], u"1");
    EXPECT_FALSE(Binding::Detail::IsServerErrorLogEnabled(s.properties));
}

TEST(RequestProperties, EachMessageIsBuiltAnew)
{
    auto ping = MakePingRequest();
    Communication::RequestMessage* first = &ping->GetMessage();
    const uint64_t firstSize = first->GetBody().Size();
    ping->SetProperty("later", u"value");
    Communication::RequestMessage& second = ping->GetMessage();
    EXPECT_GT(second.GetBody().Size(), firstSize);
    Calculator calculator;
    CalculatorStub stub(calculator);
    EXPECT_EQ(Serve(stub, second).properties.count("later"), 1u);
}

}  // namespace
