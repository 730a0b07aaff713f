#include "tools/agent_call_request.h"
#include "tools/agent_call_table.h"

#include "binding/call_packet.h"
#include "binding/component_info.h"
#include "binding/request_script.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "connectivity/communication/reply_message.h"
#include "jobs/redirect_manager.h"
#include "security/security_manager.h"
#include "serialization/generic_forms.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

using AgentCall::MakeCall;
using AgentCall::UsageError;
using Strings = std::vector<std::string>;

// The parameter bytes of a request (the text form of the call packets).
std::string Parameters(Binding::Request& request)
{
    Binding::Detail::ParametersMap properties;
    std::unique_ptr<Binding::Detail::ParametersPacket> parameters;
    Binding::Detail::SplitRequestMessage(request.GetMessage(), properties, parameters);
    return std::string(reinterpret_cast<const char*>(parameters->Data()), parameters->Size());
}

// The whole request message, as it goes on the wire.
std::vector<uint8_t> Wire(Binding::Request& request)
{
    request.SetSelectedVersion(request.GetHighestVersion());
    const Connectivity::Packet& p = request.GetMessage().ConvertMessageHeaderVersion(2);
    return std::vector<uint8_t>(p.Data(), p.Data() + p.Size());
}

class AgentCallRequests : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Make("agent-call-")); }
    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir.Path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    CommonTesting::TempDir m_dir;
};

// Every component's methods are those its information counts, numbered from 1.
TEST(AgentCallTable, EachComponentHasTheMethodsItsInformationCounts)
{
#define COUNT(n) {n, Core::ComponentInfoTraits<n>::kMethodCount, Core::ComponentInfoTraits<n>::kHighestVersion}
    const struct {
        uint32_t number, methods;
        uint64_t highest;
    } infos[] = {COUNT(129), COUNT(132), COUNT(143), COUNT(144), COUNT(145), COUNT(146), COUNT(162), COUNT(167),
                 COUNT(178), COUNT(179), COUNT(182), COUNT(192), COUNT(198), COUNT(205), COUNT(219), COUNT(221),
                 COUNT(225)};
#undef COUNT
    ASSERT_EQ(AgentCall::Components().size(), sizeof infos / sizeof infos[0]);
    for (const auto& info : infos) {
        const AgentCall::Component* c = AgentCall::FindComponent(info.number);
        ASSERT_NE(c, nullptr) << info.number;
        EXPECT_EQ(c->highestVersion, info.highest) << info.number;
        ASSERT_EQ(c->methods.size(), info.methods) << info.number;
        std::set<std::string> names;
        for (size_t i = 0; i < c->methods.size(); ++i) {
            EXPECT_EQ(c->methods[i].number, i + 1) << info.number;
            EXPECT_TRUE(names.insert(c->methods[i].name).second) << info.number << " " << c->methods[i].name;
        }
    }
}

TEST(AgentCallTable, AMethodByNameInAnyCaseOrByNumber)
{
    const AgentCall::Component* security = AgentCall::FindComponent(205);
    ASSERT_NE(security, nullptr);
    for (const char* name : {"AddTrustedCertificate", "addtrustedcertificate", "7"})
        EXPECT_EQ(AgentCall::FindMethod(*security, name), &security->methods[6]) << name;
    for (const char* name : {"", "0", "10", "007x", "Add", "99999999999"})
        EXPECT_EQ(AgentCall::FindMethod(*security, name), nullptr) << name;
    EXPECT_EQ(AgentCall::FindComponent(990), nullptr);
}

// The request is byte for byte the one the component's own typed request makes.
TEST_F(AgentCallRequests, ARequestIsTheOneTheBindingWritesForTheMethod)
{
    const std::string der("\x30\x03\x02\x01\x07", 5);
    AgentCall::Call call =
        MakeCall("205", "AddTrustedCertificate",
                 {"address=192.0.2.7", "serviceID=0x23", "certificate=@" + File("t.der", der)});
    std::unique_ptr<Binding::Request> typed =
        Binding::Detail::MakeRequest<const std::u16string&, uint32_t, const std::vector<uint8_t>&>(
            Binding::Detail::MethodDescriptor(205, 7, SecurityManagement::kSecurityManagerName, "AddTrustedCertificate",
                                              2, 1),
            {u"192.0.2.7", "address", 0}, {35, "serviceID", 0},
            {std::vector<uint8_t>(der.begin(), der.end()), "certificate", 0});
    EXPECT_EQ(Wire(*call.request), Wire(*typed));

    // The parameters as docs/formats.md lays out the XML packet (flags 2).
    EXPECT_EQ(Parameters(*call.request),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
              "<XML_SERIALIZER>\r\n"
              "  <request_SecurityManager_AddTrustedCertificate>\r\n"
              "    <address>192.0.2.7</address>\r\n"
              "    <serviceID>35</serviceID>\r\n"
              "    <certificate>MAMCAQc=</certificate>\r\n"
              "  </request_SecurityManager_AddTrustedCertificate>\r\n"
              "</XML_SERIALIZER>\r\n");
    const TestShell::Result lint = TestShell::XmlLint(Parameters(*call.request));
    EXPECT_EQ(lint.status, 0) << lint.output;
}

// Arguments go in the method's order whatever the command line's, and those left out are
// not written.
TEST_F(AgentCallRequests, ArgumentsInTheMethodsOrderAndOnlyThoseGiven)
{
    AgentCall::Call call = MakeCall("167", "2", {"directory=/tmp", "command=/bin/echo"});
    std::unique_ptr<Binding::Request> typed = Binding::Detail::MakeRequest<const std::u16string&, const std::u16string&>(
        Binding::Detail::MethodDescriptor(167, 2, "CommandLineManager", "Execute", 1, 1), {u"/bin/echo", "command", 0},
        {u"/tmp", "directory", 0});
    EXPECT_EQ(Wire(*call.request), Wire(*typed));
}

// A remote launch: the target's parts and a recorded call of another method, as the
// redirect manager's own request builder writes them.
TEST_F(AgentCallRequests, ARemoteLaunchCarriesItsTargetAndTheRecordedCall)
{
    const std::string password = File("password", "s3cret\n");
    const std::string cert = File("c.der", std::string("\x30\x01\x00", 3)), key = File("k.der", "KEY");
    const std::string ca = File("ca.der", std::string("\x30\x01\x01", 3));
    AgentCall::Call call = MakeCall("219", "RemoteLaunch",
                                    {"target.Address=192.0.2.7:9876", "target.UserName=backup",
                                     "target.Password=@" + password, "target.Certificate=@" + cert,
                                     "target.Key=@" + key, "target.Chain=@" + ca, "script=167/Execute",
                                     "script.command=/usr/bin/touch", "script.arguments=/tmp/launched"});

    RedirectManagement::Target target;
    target.Address = u"192.0.2.7:9876";
    target.Credentials.Set(Common::Credentials{u"backup", u"s3cret"});
    target.ServiceID = 35;
    RedirectManagement::CertificateList items(2);
    items[0].Body = {0x30, 0x01, 0x00};
    items[0].Key = {'K', 'E', 'Y'};
    items[1].Body = {0x30, 0x01, 0x01};
    target.Certificate.Set(items);
    std::unique_ptr<Binding::Request> execute =
        Binding::Detail::MakeRequest<const std::u16string&, const std::u16string&>(
            Binding::Detail::MethodDescriptor(167, 2, "CommandLineManager", "Execute", 1, 1),
            {u"/usr/bin/touch", "command", 0}, {u"/tmp/launched", "arguments", 0});
    const Core::ScriptPtr script(Binding::RequestScript::FromRequest(*execute).release());
    std::unique_ptr<Binding::Request> typed = RedirectManagement::RequestRemoteLaunch(target, script);
    EXPECT_EQ(Wire(*call.request), Wire(*typed));
}

TEST_F(AgentCallRequests, WhatCannotBeCalledIsNamed)
{
    const std::string file = File("f", "x");
    const struct {
        Strings words;
        std::string message;
    } cases[] = {
        {{"990", "Echo"}, "unknown component '990' (agent-call knows 129, 132,"},
        {{"SecurityManager", "1"}, "unknown component 'SecurityManager'"},
        {{"205", "Pin"}, "component 205 SecurityManager has no method 'Pin' (its methods: 1 GetCertificate,"},
        {{"205", "AddTrustedCertificate", "address"}, "'address' is not NAME=VALUE"},
        {{"205", "AddTrustedCertificate", "=x"}, "'=x' is not NAME=VALUE"},
        {{"205", "AddTrustedCertificate", "port=1"},
         "205 SecurityManager AddTrustedCertificate takes no argument 'port' (its in-arguments: address, serviceID, "
         "certificate)"},
        {{"205", "GetTrustedHash", "hash=@" + file}, "takes no argument 'hash'"},
        {{"205", "7", "serviceID=35x"}, "argument serviceID takes a whole number from 0 to 4294967295, not '35x'"},
        {{"205", "7", "serviceID=4294967296"}, "from 0 to 4294967295, not '4294967296'"},
        {{"205", "7", "serviceID=-1"}, "not '-1'"},
        {{"205", "7", "serviceID=0x"}, "not '0x'"},
        {{"205", "7", "serviceID=1", "serviceID=2"}, "argument serviceID is given more than once"},
        {{"205", "7", "certificate=t.der"}, "argument certificate takes a file's bytes: certificate=@FILE"},
        {{"205", "7", "certificate=@" + m_dir.Path() + "/missing"}, "cannot read " + m_dir.Path() + "/missing"},
        {{"205", "7", "address.Host=x"}, "argument address has no part 'Host'"},
        {{"143", "Cancel", "jobID=1234"}, "argument jobID takes a GUID"},
        {{"143", "Cancel", "waitForCancel=yes"}, "argument waitForCancel takes 0 or 1 (false or true), not 'yes'"},
        {{"144", "Deploy", "task=x"}, "argument task is a record agent-call cannot build"},
        {{"146", "GetFiles", "cred.Domain=x"}, "argument cred has no part 'Domain' (its parts: cred.UserName, cred.Password)"},
        {{"219", "1", "target.UserName=u"}, "argument target needs target.Address=HOST[:PORT]"},
        {{"219", "1", "target.Address=h", "target.Certificate=@" + file},
         "needs both target.Certificate=@DER and target.Key=@DER"},
        {{"219", "1", "script=167"}, "argument script takes the call to record: script=COMPONENT/METHOD"},
        {{"219", "1", "script=167/Run"}, "component 167 CommandLineManager has no method 'Run'"},
        {{"219", "1", "script=167/Execute", "script.shell=x"}, "takes no argument 'shell'"},
    };
    for (const auto& c : cases) {
        std::string message = "(no error)";
        try {
            MakeCall(c.words[0], c.words[1], Strings(c.words.begin() + 2, c.words.end()));
        } catch (const UsageError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << c.words[0] << " " << c.words[1] << ": " << message;
    }
}

TEST_F(AgentCallRequests, ValuesOfEachKind)
{
    // Texts from files lose their last line end only; "@@" is a text that begins with "@".
    AgentCall::Call call =
        MakeCall("167", "1", {"commandLine=@" + File("line", "a\nb\r\n"), "directory=@@home"});
    EXPECT_NE(Parameters(*call.request).find("<commandLine>a\nb</commandLine>"), std::string::npos)
        << Parameters(*call.request);
    EXPECT_NE(Parameters(*call.request).find("<directory>@home</directory>"), std::string::npos);
    // Lists, GUIDs with braces, booleans as words, 64-bit numbers.
    call = MakeCall("144", "GetList",
                    {"ids={6E4CED88-A5C0-4b0e-93A2-F720B3E3D759},00000000-0000-0000-0000-000000000001",
                     "withScripts=true"});
    const std::string text = Parameters(*call.request);
    EXPECT_NE(text.find("6E4CED88-A5C0-4B0E-93A2-F720B3E3D759"), std::string::npos) << text;
    EXPECT_NE(text.find("00000000-0000-0000-0000-000000000001"), std::string::npos) << text;
    EXPECT_NE(text.find("<withScripts>1</withScripts>"), std::string::npos) << text;
    call = MakeCall("146", "ReadFile", {"offset=18446744073709551615", "size=0x10"});
    EXPECT_NE(Parameters(*call.request).find("<offset>18446744073709551615</offset>"), std::string::npos);
    EXPECT_NE(Parameters(*call.request).find("<size>16</size>"), std::string::npos);
    call = MakeCall("182", "GetConfiguration", {"categories=0,1,3"});
    EXPECT_NE(Parameters(*call.request).find("<item>3</item>"), std::string::npos) << Parameters(*call.request);
}

// A reply as the serving side writes it: the out-arguments one line per value.
TEST_F(AgentCallRequests, TheRepliesOutArgumentsOneLinePerValue)
{
    AgentCall::Call call = MakeCall("205", "GetTrustedServices", {});
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(0);
    s->BeginField(Serialization::FieldInfo("reply_SecurityManager_GetTrustedServices"));
    s->Write(Serialization::FieldInfo("result"), Common::Error());
    std::vector<SecurityManagement::ServiceInfo> services(2);
    Common::Guid::Parse(services[0].TargetMachine, "6E4CED88-A5C0-4B0E-93A2-F720B3E3D759");
    services[0].TargetService = 35;
    services[1].TargetService = 7;
    Serialization::SaveField(*s, Serialization::FieldInfo("services"), services);
    Serialization::SaveField(*s, Serialization::FieldInfo("unknown"), uint32_t(1));
    s->EndField(Serialization::FieldInfo("reply_SecurityManager_GetTrustedServices"));
    const std::vector<uint8_t> body = s->GetOutput();
    Communication::ReplyMessageImpl reply(Common::Error(), body.data(), body.size());
    Common::Error result;
    call.request->ReadReply(result, reply);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(*call.output, (Strings{"services[0].TargetMachine: 6E4CED88-A5C0-4B0E-93A2-F720B3E3D759",
                                     "services[0].TargetService: 35",
                                     "services[1].TargetMachine: 00000000-0000-0000-0000-000000000000",
                                     "services[1].TargetService: 7"}));

    // A blob, in its wire form.
    std::unique_ptr<Serialization::Serializer> t = Serialization::CreateXMLPacketSerializer(0);
    t->BeginField(Serialization::FieldInfo("reply_SecurityManager_GetServerCertificate"));
    t->Write(Serialization::FieldInfo("result"), Common::Error());
    t->Write(Serialization::FieldInfo("certificate"), std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x07});
    t->EndField(Serialization::FieldInfo("reply_SecurityManager_GetServerCertificate"));
    const std::vector<uint8_t> blob = t->GetOutput();
    call = MakeCall("205", "GetServerCertificate", {});
    Communication::ReplyMessageImpl blobReply(Common::Error(), blob.data(), blob.size());
    call.request->ReadReply(result, blobReply);
    EXPECT_EQ(*call.output, (Strings{"certificate: MAMCAQc="}));
}

// The program itself, without an agent: its errors each a message and a status.
TEST_F(AgentCallRequests, TheProgramsErrorsAndStatuses)
{
    const std::string state = m_dir.Path() + "/state";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    const struct {
        Strings arguments;
        int status;
        std::string message;
    } cases[] = {
        {{}, 64, "agent-call: COMPONENT and METHOD are needed"},
        {{"--bogus", "x", "205", "1"}, 64, "agent-call: unknown option --bogus"},
        {{"--timeout", "soon", "205", "1"}, 64, "--timeout takes a number of seconds, not 'soon'"},
        {{"990", "Echo"}, 64, "agent-call: unknown component '990'"},
        {{"205", "Pin"}, 64, "agent-call: component 205 SecurityManager has no method 'Pin'"},
        {{"205", "7", "serviceID=x"}, 64, "agent-call: argument serviceID takes a whole number"},
        {{"--state", m_dir.Path() + "/none", "205", "6"}, 2, "agent-call: no state directory"},
        {{"--state", state, "205", "6"}, 2, "agent-call: no agent answers on " + state + "/pipe/local_add_qrv_pipe:"},
    };
    for (const auto& c : cases) {
        Strings words = {AGENT_CALL_TOOL};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        const TestShell::Result r = TestShell::RunProgram(words);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    const TestShell::Result help = TestShell::RunProgram({AGENT_CALL_TOOL, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("agent-call --state L_STATE 205 AddTrustedCertificate"), std::string::npos);
    const TestShell::Result list = TestShell::RunProgram({AGENT_CALL_TOOL, "--list", "205"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("  7 AddTrustedCertificate address (text) serviceID (number) certificate (bytes)"),
              std::string::npos)
        << list.output;
}

}  // namespace
