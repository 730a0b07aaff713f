// Component 205's records and stub: requests laid out by hand reach a fake security manager
// through the routines, and the replies carry what the method left, only on success.
#include "security/security_manager.h"

#include "binding/testing/loopback.h"
#include "common/base64.h"
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace SecurityManagement;
using BindingTesting::RecordingHandler;
using SerializationTesting::Text;

// Keeps what it was called with and answers what it is told.
class FakeManager : public SecurityManager {
public:
    // The overrides that have an output argument fill it whatever `result` holds. A test that sets
    // a failure can therefore tell that the routine left the value out of the reply, not that
    // there was none.
    Common::Error GetCertificate(uint32_t serviceID, std::vector<uint8_t>& certificate) override
    {
        Note("GetCertificate");
        seenService = serviceID;
        certificate = {1, 2, 3};
        return result;
    }
    Common::Error AddTrustedService(const ServiceInfo& info, const std::vector<uint8_t>& certificate) override
    {
        Note("AddTrustedService");
        seenInfo = info;
        seenBytes = certificate;
        return result;
    }
    Common::Error RemoveTrustedService(const ServiceInfo& info) override
    {
        Note("RemoveTrustedService");
        seenInfo = info;
        return result;
    }
    // `services` arrives holding the list read from the request, so its size is taken before the
    // assignment replaces it. Taken afterwards, it would count the reply's records.
    Common::Error GetTrustedServices(std::vector<ServiceInfo>& services) override
    {
        Note("GetTrustedServices");
        seenServices = services.size();
        services = replyServices;
        return result;
    }
    // TargetService is left untouched, so the reply shows the value the ticket had when the
    // routine passed it in.
    Common::Error AcquireTicket(uint32_t serviceID, const std::vector<uint8_t>& publicKey, Ticket& newTicket) override
    {
        Note("AcquireTicket");
        seenService = serviceID;
        seenBytes = publicKey;
        newTicket.ExpirationDate = 1234;
        newTicket.Body = {9, 8};
        return result;
    }
    Common::Error GetServerCertificate(std::vector<uint8_t>& certificate) override
    {
        Note("GetServerCertificate");
        certificate = {4};
        return result;
    }
    Common::Error AddTrustedCertificate(const std::u16string& address, uint32_t serviceID,
                                        const std::vector<uint8_t>& certificate) override
    {
        Note("AddTrustedCertificate");
        seenAddress = address;
        seenService = serviceID;
        seenBytes = certificate;
        return result;
    }
    Common::Error RemoveTrustedCertificate(const std::u16string& address, uint32_t serviceID) override
    {
        Note("RemoveTrustedCertificate");
        seenAddress = address;
        seenService = serviceID;
        return result;
    }
    Common::Error GetTrustedHash(const std::u16string& address, uint32_t serviceID, std::vector<uint8_t>& hash) override
    {
        Note("GetTrustedHash");
        seenAddress = address;
        seenService = serviceID;
        hash.assign(20, 0xAB);
        return result;
    }

    // Names are appended, not overwritten, so the size of `called` also shows a method that was
    // reached twice.
    void Note(const char* name) { called.push_back(name); }

    // Starts as success; a test assigns a failure here before a call to see what the reply then
    // leaves out.
    Common::Error result;
    std::vector<std::string> called;
    // 77 here and 99 in seenServices differ from the 0 that a missing argument must give. A 0 seen
    // later was therefore passed in by a call and is not a leftover.
    uint32_t seenService = 77;
    std::vector<uint8_t> seenBytes;
    ServiceInfo seenInfo;
    std::u16string seenAddress;
    size_t seenServices = 99;
    std::vector<ServiceInfo> replyServices;
};

// Only the root element is added. `inner` goes in byte for byte, with no escaping and no
// terminating zero, so callers write well-formed UTF-8 XML themselves.
std::vector<uint8_t> Packet(const std::string& inner)
{
    const std::string text = "<XML_SERIALIZER>" + inner + "</XML_SERIALIZER>";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// GoogleTest builds a new fixture for each test, so what the manager recorded never carries over
// from one test to another. Within one test it does carry over from call to call.
class SecurityStub : public ::testing::Test {
protected:
    // Runs one request from bytes to reply. The count of exactly 1 means the handler must be
    // unused: a test that calls again first puts a new RecordingHandler in `handler`, which also
    // keeps the earlier reply out of the next check.
    void Call(uint32_t method, const std::string& inner)
    {
        std::vector<uint8_t> body = Packet(inner);
        std::unique_ptr<Core::Routine> routine;
        stub.CreateRoutine(routine, method, body.data(), body.size(), 2, handler);
        // A failed ASSERT returns from Call only, and the test that called it goes on. Here it
        // keeps the null routine from being run.
        ASSERT_NE(routine, nullptr);
        Common::Error result;
        routine->Run(result);
        ASSERT_EQ(handler->calls, 1);
    }
    std::string Reply() const { return Text(handler->body); }

    // Declared before the stub, which is given its address: members are built in this order and
    // destroyed in reverse, so the manager outlives the stub.
    FakeManager manager;
    SecurityManagerComponentStub stub{&manager};
    boost::shared_ptr<RecordingHandler> handler = boost::make_shared<RecordingHandler>();
};

TEST_F(SecurityStub, ItsComponentInfo)
{
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    // Addresses are compared, not contents: the stub must hand out the one shared instance for
    // 205.
    EXPECT_EQ(&info, &Core::ComponentInfoImpl<205>::Instance());
    EXPECT_EQ(info.GetComponentId(), 205u);
    EXPECT_TRUE(info.IsInfrastructural());
    EXPECT_EQ(info.GetHighestVersion(), 2u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    EXPECT_EQ(info.GetGracefulCancel(), 0u);
    for (uint32_t m = 1; m <= 9; ++m) {
        // Starts with a code other than success, so the check below shows that GetMethodInfo sets
        // the result itself for a known number.
        Common::Error result(1, 1);
        uint64_t entry = 0;
        info.GetMethodInfo(result, m, entry);
        EXPECT_TRUE(result.IsSuccess()) << m;
        EXPECT_EQ(Core::MethodEntryAccessKind(entry), 0u) << m;
        EXPECT_EQ(Core::MethodEntryImpersonation(entry), 1u) << m;
    }
    // 0 and 10 are the neighbours of the valid range 1 to 9. The preset 5 shows that a refused
    // number leaves `entry` as it was.
    for (uint32_t m : {0u, 10u}) {
        Common::Error result;
        uint64_t entry = 5;
        info.GetMethodInfo(result, m, entry);
        EXPECT_EQ(result.Code(), 0xB9000Cu) << m;
        EXPECT_EQ(entry, 5u);
    }
}

TEST_F(SecurityStub, MethodNumbersOutsideTheTableMakeNoRoutine)
{
    for (uint32_t method : {0u, 10u}) {
        std::unique_ptr<Core::Routine> routine;
        std::vector<uint8_t> body = Packet("<request_SecurityManager_GetCertificate/>");
        // An unknown number is reported by an exception, not by a null routine alone. ADD_FAILURE
        // records a missing throw without leaving the test, so both numbers are tried.
        try {
            stub.CreateRoutine(routine, method, body.data(), body.size(), 2, handler);
            ADD_FAILURE() << method;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0xAD000Bu) << method;
            EXPECT_EQ(e.NarrowText(), "ERROR_UNKNOWN_COMPONENT_METHOD");
        }
        EXPECT_EQ(routine, nullptr);
    }
    EXPECT_TRUE(manager.called.empty());
}

// Every method is reached by its number under its wire name, with no argument at all.
TEST_F(SecurityStub, EachNumberCallsItsMethodAndMissingArgumentsAreEmpty)
{
    // The order is the numbering on the wire: method m is names[m - 1], so 5 is AcquireTicket.
    // Moving an entry here, or a method in the table, breaks the match.
    const char* names[] = {"GetCertificate",        "AddTrustedService",     "RemoveTrustedService",
                           "GetTrustedServices",    "AcquireTicket",         "GetServerCertificate",
                           "AddTrustedCertificate", "RemoveTrustedCertificate", "GetTrustedHash"};
    for (uint32_t m = 1; m <= 9; ++m) {
        // The manager is shared by the nine rounds, so the list is emptied to let the size of 1
        // speak for this round alone.
        manager.called.clear();
        handler = boost::make_shared<RecordingHandler>();
        Call(m, std::string("<request_SecurityManager_") + names[m - 1] + "/>");
        ASSERT_EQ(manager.called.size(), 1u) << m;
        EXPECT_EQ(manager.called[0], names[m - 1]);
        EXPECT_NE(Reply().find(std::string("<reply_SecurityManager_") + names[m - 1]), std::string::npos) << Reply();
    }
    // Each value comes from the last round that wrote it: the service and the address from 9, the
    // bytes from 7, the list size from 4.
    EXPECT_EQ(manager.seenService, 0u);
    EXPECT_TRUE(manager.seenBytes.empty());
    EXPECT_TRUE(manager.seenAddress.empty());
    EXPECT_EQ(manager.seenServices, 0u);
}

TEST_F(SecurityStub, AcquireTicketReadsItsArgumentsAndWritesTheTicketOnlyOnSuccess)
{
    // AQID is base64 for the bytes 1, 2, 3.
    Call(kAcquireTicket, "<request_SecurityManager_AcquireTicket><serviceID>7</serviceID>"
                         "<publicKey>AQID</publicKey></request_SecurityManager_AcquireTicket>");
    EXPECT_EQ(manager.seenService, 7u);
    EXPECT_EQ(manager.seenBytes, (std::vector<uint8_t>{1, 2, 3}));
    const std::string reply = Reply();
    EXPECT_NE(reply.find("<newTicket>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<TargetService>0</TargetService>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<ExpirationDate>1234</ExpirationDate>"), std::string::npos) << reply;
    // The order of the ticket's fields is part of the format: service, date, body. The body {9, 8}
    // travels as CQg=.
    EXPECT_LT(reply.find("<TargetService>"), reply.find("<ExpirationDate>"));
    EXPECT_LT(reply.find("<ExpirationDate>"), reply.find("<Body>CQg=</Body>"));

    // The manager still fills in the ticket on this call, so its absence from the reply is the
    // routine's doing. The error code must reach the handler all the same.
    manager.result = Common::Error(1, 0xCD0005);
    handler = boost::make_shared<RecordingHandler>();
    Call(kAcquireTicket, "<request_SecurityManager_AcquireTicket/>");
    EXPECT_EQ(handler->result.Code(), 0xCD0005u);
    EXPECT_EQ(Reply().find("newTicket"), std::string::npos) << Reply();
}

TEST_F(SecurityStub, TrustedServicesTravelAsAVectorOfItems)
{
    Call(kGetTrustedServices, "<request_SecurityManager_GetTrustedServices/>");
    // An empty list is still written, as an empty vector element inside its field. The text
    // searched for includes the line break and the indentation, so a change of layout fails here
    // too.
    EXPECT_NE(Reply().find("<services>\r\n      <vector/>"), std::string::npos) << Reply();
    ServiceInfo one;
    one.TargetMachine.Data1 = 0xA1B2C3D4;
    // The largest uint32_t, which would come out as -1 if the field were written as a signed
    // number.
    one.TargetService = 4294967295u;
    manager.replyServices = {one, ServiceInfo()};
    handler = boost::make_shared<RecordingHandler>();
    // The request carries one record while the manager answers with two, so a count of 1 can only
    // come from the request.
    Call(kGetTrustedServices, "<request_SecurityManager_GetTrustedServices><services><vector><item>"
                              "<TargetMachine>00000000-0000-0000-0000-000000000000</TargetMachine>"
                              "<TargetService>1</TargetService></item></vector></services>"
                              "</request_SecurityManager_GetTrustedServices>");
    EXPECT_EQ(manager.seenServices, 1u) << "the request's list reaches the method";
    const std::string reply = Reply();
    EXPECT_NE(reply.find("<TargetMachine>A1B2C3D4-0000-0000-0000-000000000000</TargetMachine>"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("<TargetService>4294967295</TargetService>"), std::string::npos) << reply;
}

TEST_F(SecurityStub, ArgumentsOfTheOtherMethods)
{
    // C3 A9 is the UTF-8 form of U+00E9, which must arrive as a single UTF-16 unit. The escape
    // ends before the "t" because that is no hex digit. BAU= is base64 for 4, 5.
    Call(kAddTrustedCertificate, "<request_SecurityManager_AddTrustedCertificate><address>H\xC3\xA9te</address>"
                                 "<serviceID>35</serviceID><certificate>BAU=</certificate>"
                                 "</request_SecurityManager_AddTrustedCertificate>");
    EXPECT_EQ(manager.seenAddress, u"H\u00E9te");
    EXPECT_EQ(manager.seenService, 35u);
    EXPECT_EQ(manager.seenBytes, (std::vector<uint8_t>{4, 5}));
    handler = boost::make_shared<RecordingHandler>();
    Call(kAddTrustedService, "<request_SecurityManager_AddTrustedService><info>"
                             "<TargetMachine>00000001-0002-0003-0405-060708090A0B</TargetMachine>"
                             "<TargetService>12</TargetService></info></request_SecurityManager_AddTrustedService>");
    EXPECT_EQ(manager.seenInfo.TargetMachine.Data1, 1u);
    // Data4 takes the last two groups in the order they are written, 04 05 and then 06 to 0B, so
    // its last byte is 0B.
    EXPECT_EQ(manager.seenInfo.TargetMachine.Data4[7], 0x0Bu);
    EXPECT_EQ(manager.seenInfo.TargetService, 12u);
    // Under the call's interface version an "info" without its machine is not half read:
    // the method gets the empty record.
    handler = boost::make_shared<RecordingHandler>();
    Call(kRemoveTrustedService, "<request_SecurityManager_RemoveTrustedService><info>"
                                "<TargetService>13</TargetService></info>"
                                "</request_SecurityManager_RemoveTrustedService>");
    // The previous call left machine 1 and service 12 in seenInfo, so these empty values were
    // passed by this call. The 13 in the request is dropped together with the missing machine.
    EXPECT_TRUE(manager.seenInfo.TargetMachine.IsNull());
    EXPECT_EQ(manager.seenInfo.TargetService, 0u);
    handler = boost::make_shared<RecordingHandler>();
    // The request has no hash field, as the hash is output only. The expected text is made from
    // the same 20 bytes that the manager assigns.
    Call(kGetTrustedHash, "<request_SecurityManager_GetTrustedHash><address>a</address><serviceID>9</serviceID>"
                          "</request_SecurityManager_GetTrustedHash>");
    EXPECT_NE(Reply().find("<hash>" + Common::Base64Encode(std::vector<uint8_t>(20, 0xAB)) + "</hash>"),
              std::string::npos)
        << Reply();
}

// ---- records ------------------------------------------------------------------------------

template <class T>
std::vector<uint8_t> Written(const T& record)
{
    // The field name "record" must be the same here, in ReadBack and in the packets typed by hand
    // below, or the reader would not find the record.
    auto s = Serialization::CreateXMLPacketSerializer(0);
    Serialization::SaveField(*s, "record", record);
    return s->GetOutput();
}

// Reads into the caller's record instead of returning a new one, so a test can fill it beforehand
// and see which values the reader leaves alone.
template <class T>
void ReadBack(const std::vector<uint8_t>& packet, T& record)
{
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    Serialization::LoadField(*d, "record", record);
}

TEST(SecurityRecords, ATicketReadInsideAVersionZeroFieldToleratesAMissingField)
{
    Ticket t;
    t.TargetService = 5;
    // A negative date checks that the sign survives the round trip.
    t.ExpirationDate = -1;
    t.Body = {1, 2};
    Ticket back;
    ReadBack(Written(t), back);
    EXPECT_EQ(back.TargetService, 5u);
    EXPECT_EQ(back.ExpirationDate, -1);
    EXPECT_EQ(back.Body, t.Body);

    Ticket partial;
    // Set before reading: the packet has no ExpirationDate, so 777 must still be there afterwards,
    // while the fields on both sides of the gap are read. AQI= is base64 for 1, 2.
    partial.ExpirationDate = 777;
    ReadBack(Packet("<record><TargetService>6</TargetService><Body>AQI=</Body></record>"), partial);
    EXPECT_EQ(partial.TargetService, 6u);
    EXPECT_EQ(partial.ExpirationDate, 777);
    EXPECT_EQ(partial.Body, (std::vector<uint8_t>{1, 2}));
}

TEST(SecurityRecords, TheKeyOfACertificateWithKeyIsEncipheredOnTheWire)
{
    CertificateWithKey c;
    c.Body = {0x30, 0x82, 0x01};
    // Readable text, so that a key written without enciphering can be searched for in the packet
    // both as base64 and as it stands.
    c.Key = {'s', 'e', 'c', 'r', 'e', 't', '-', 'k', 'e', 'y'};
    const std::vector<uint8_t> packet = Written(c);
    const std::string text = Text(packet);
    EXPECT_NE(text.find("<Body>" + Common::Base64Encode(c.Body) + "</Body>"), std::string::npos) << text;
    EXPECT_EQ(text.find(Common::Base64Encode(c.Key)), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    CertificateWithKey back;
    // Hiding the key is not enough: the reader must undo the enciphering and give back the same
    // bytes.
    ReadBack(packet, back);
    EXPECT_EQ(back.Body, c.Body);
    EXPECT_EQ(back.Key, c.Key);
    // A "Key" that does not decipher keeps what the record held.
    CertificateWithKey damaged;
    // A value that the packet could not supply, so finding it afterwards shows the key was not
    // overwritten or emptied. The body before it is still read, so one bad field does not discard
    // the record.
    damaged.Key = {1};
    ReadBack(Packet("<record><Body>AQI=</Body><Key>AAAA</Key></record>"), damaged);
    EXPECT_EQ(damaged.Body, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(damaged.Key, std::vector<uint8_t>{1});
}

TEST(SecurityRecords, AServiceInfoKeepsItsFieldsInOrder)
{
    ServiceInfo s;
    // The top bit is set, so the eight upper-case digits expected below also show that the number
    // is written as unsigned.
    s.TargetMachine.Data1 = 0xDEADBEEF;
    s.TargetService = 35;
    const std::string text = Text(Written(s));
    EXPECT_NE(text.find("<TargetMachine>DEADBEEF-0000-0000-0000-000000000000</TargetMachine>"), std::string::npos)
        << text;
    EXPECT_LT(text.find("TargetMachine"), text.find("TargetService"));
    ServiceInfo back;
    ReadBack(Written(s), back);
    EXPECT_EQ(back.TargetMachine, s.TargetMachine);
    EXPECT_EQ(back.TargetService, 35u);
}

}  // namespace
