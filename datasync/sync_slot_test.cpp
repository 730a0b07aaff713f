// The sync slot's binding through the in-process loopback: requests built by the client
// side, served by the stub into a recording slot, replies read by xmllint and by the
// request's own reader.
#include "datasync/sync_slot.h"

#include "binding/binding_error.h"
#include "binding/request.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "datasync/sync_site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;

const Common::GUID kMaster = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kSlot = Common::Guid::ParseOrThrow("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const Common::GUID kSiteCard = Common::Guid::ParseOrThrow("11111111-2222-3333-4444-555555555555");

class RecordingSlot : public SyncSlot {
public:
    Common::Error Upload(const SyncBindingInfo& bindingInfo, const CardList& cards) override
    {
        calls.push_back("Upload");
        binding = bindingInfo;
        received = cards;
        return answer;
    }
    Common::Error BeginDownload(const SyncBindingInfo& bindingInfo, CardList& cards) override
    {
        calls.push_back("BeginDownload");
        binding = bindingInfo;
        received = cards;
        cards.push_back(Card(PERFORM_ASSIGN, kSiteCard, CardType::kMachine));
        return answer;
    }
    Common::Error EndDownload(const SyncBindingInfo& bindingInfo) override
    {
        calls.push_back("EndDownload");
        binding = bindingInfo;
        return answer;
    }
    Common::Error StartSync(const AttachmentOptions& options, AttachmentResult& result) override
    {
        calls.push_back("StartSync");
        this->options = options;
        resultSeen = result;
        result.OwnerMaster = options.Master;
        result.IsAttachmentPerformed = false;
        result.MachineInfo.ID = kSlot;
        return answer;
    }
    Common::Error StopSync(const SyncBindingInfo& bindingInfo) override
    {
        calls.push_back("StopSync");
        binding = bindingInfo;
        return answer;
    }

    Common::Error answer;
    std::vector<std::string> calls;
    SyncBindingInfo binding;
    CardList received;
    AttachmentOptions options;
    AttachmentResult resultSeen;
};

Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    return Binding::Detail::MethodDescriptor(kSyncSiteComponent, number, kSyncSlotName, name, 1, 1);
}

std::string Query(const BindingTesting::Served& s, const std::string& path)
{
    return BindingTesting::XPath(s.handler->body, path).value;
}

TEST(SyncSlotStub, ComponentInfoAndUnknownMethods)
{
    RecordingSlot slot;
    SyncSlotComponentStub stub(&slot);
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    EXPECT_EQ(info.GetComponentId(), 178u);
    EXPECT_TRUE(info.IsInfrastructural());
    EXPECT_EQ(info.GetHighestVersion(), 1u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    for (uint32_t method : {1u, 5u})
        EXPECT_EQ(BindingTesting::MethodInfoCode(info, method), 0u) << method;
    for (uint32_t method : {0u, 6u}) {
        EXPECT_EQ(BindingTesting::MethodInfoCode(info, method), 0xB9000Cu) << method;
        // Nothing is read: a body that is no packet at all does not matter.
        BindingTesting::RoutineAttempt a = BindingTesting::TryCreateRoutine(stub, method, {0xFF, 0x00}, 1);
        EXPECT_EQ(a.code, Binding::ErrorCode::kUnknownComponentMethod) << method;
        EXPECT_EQ(a.text, "ERROR_UNKNOWN_COMPONENT_METHOD");
        EXPECT_FALSE(a.made);
    }
    EXPECT_TRUE(slot.calls.empty());
}

TEST(SyncSlotStub, StartSyncWithoutResultRepliesWithWhatTheSiteFilled)
{
    RecordingSlot slot;
    SyncSlotComponentStub stub(&slot);
    AttachmentOptions options;
    options.Master.MasterMachineID = kMaster;
    options.Master.MasterMachineName = u"zdm.example";
    options.AttachOnlyWhenDetached = false;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<const AttachmentOptions&>(
        Method(4, "StartSync"), {options, "options", 0});
    BindingTesting::Served s = BindingTesting::Serve(stub, request->GetMessage());
    ASSERT_EQ(slot.calls, std::vector<std::string>{"StartSync"});
    EXPECT_EQ(slot.options.Master.MasterMachineID, kMaster);
    EXPECT_FALSE(slot.options.AttachOnlyWhenDetached);
    EXPECT_TRUE(slot.resultSeen.IsAttachmentPerformed);  // the default, no "result" came

    const std::string reply = "/XML_SERIALIZER/reply_SyncSlot_StartSync/";
    EXPECT_EQ(Query(s, "count(" + reply + "result)"), "2");  // the error, then the record
    EXPECT_EQ(Query(s, "string(" + reply + "result[2]/OwnerMaster/MasterMachineName)"), "zdm.example");
    EXPECT_EQ(Query(s, "string(" + reply + "result[2]/OwnerMaster/@version)"), "1");
    EXPECT_EQ(Query(s, "string(" + reply + "result[2]/IsAttachmentPerformed)"), "0");
    EXPECT_EQ(Query(s, "string(" + reply + "result[2]/MachineInfo/ID)"), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(Query(s, "string(" + reply + "result[2]/MachineInfo/Info/@version)"), "3");

    // The client reads the result back; an error of the slot comes back as the result.
    AttachmentResult result;
    std::unique_ptr<Binding::Request> full =
        Binding::Detail::MakeRequest<const AttachmentOptions&, AttachmentResult&>(
            Method(4, "StartSync"), {options, "options", 0}, {result, "result", 0});
    BindingTesting::Served again = BindingTesting::Serve(stub, full->GetMessage());
    Common::Error error;
    full->ReadReply(error, *again.reply);
    EXPECT_TRUE(error.IsSuccess());
    EXPECT_EQ(result.OwnerMaster.MasterMachineID, kMaster);
    EXPECT_FALSE(result.IsAttachmentPerformed);

    slot.answer = Common::Error(1, 0xB20001, "refused");
    std::unique_ptr<Binding::Request> refused =
        Binding::Detail::MakeRequest<const AttachmentOptions&, AttachmentResult&>(
            Method(4, "StartSync"), {options, "options", 0}, {result, "result", 0});
    BindingTesting::Served third = BindingTesting::Serve(stub, refused->GetMessage());
    refused->ReadReply(error, *third.reply);
    EXPECT_EQ(error.Code(), 0xB20001u);
}

TEST(SyncSlotStub, BeginDownloadRepliesWithTheRequestCardsAndTheSites)
{
    RecordingSlot slot;
    SyncSlotComponentStub stub(&slot);
    SyncBindingInfo binding{kMaster, kSlot};
    CardList cards = {Card(PERFORM_CREATE, kMaster, CardType::kPolicy), Card(PERFORM_DELETE, kSlot, CardType::kTask)};
    const CardList sent = cards;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<const SyncBindingInfo&, CardList&>(
        Method(2, "BeginDownload"), {binding, "bindingInfo", 0}, {cards, "cards", 0});
    BindingTesting::Served s = BindingTesting::Serve(stub, request->GetMessage());
    ASSERT_EQ(slot.calls, std::vector<std::string>{"BeginDownload"});
    EXPECT_EQ(slot.binding.MasterMachineID, kMaster);
    EXPECT_EQ(slot.binding.SlotMachineID, kSlot);
    EXPECT_EQ(slot.received, sent);
    EXPECT_EQ(Query(s, "count(/XML_SERIALIZER/reply_SyncSlot_BeginDownload/cards/list/item)"), "3");
    Common::Error error;
    request->ReadReply(error, *s.reply);
    EXPECT_TRUE(error.IsSuccess());
    CardList expected = sent;
    expected.push_back(Card(PERFORM_ASSIGN, kSiteCard, CardType::kMachine));
    EXPECT_EQ(cards, expected);
}

TEST(SyncSlotStub, InOnlyMethodsReplyWithTheResultAlone)
{
    struct Row {
        uint32_t number;
        const char* name;
        bool withCards;
    } rows[] = {{1, "Upload", true}, {3, "EndDownload", false}, {5, "StopSync", false}};
    for (const Row& r : rows) {
        RecordingSlot slot;
        SyncSlotComponentStub stub(&slot);
        SyncBindingInfo binding{kMaster, kSlot};
        const CardList cards = {Card(PERFORM_CREATE, kMaster, CardType::kPolicy)};
        std::unique_ptr<Binding::Request> request =
            r.withCards ? Binding::Detail::MakeRequest<const SyncBindingInfo&, const CardList&>(
                              Method(r.number, r.name), {binding, "bindingInfo", 0}, {cards, "cards", 0})
                        : Binding::Detail::MakeRequest<const SyncBindingInfo&>(Method(r.number, r.name),
                                                                               {binding, "bindingInfo", 0});
        BindingTesting::Served s = BindingTesting::Serve(stub, request->GetMessage());
        ASSERT_EQ(slot.calls, std::vector<std::string>{r.name});
        EXPECT_EQ(slot.binding.SlotMachineID, kSlot) << r.name;
        if (r.withCards) {
            EXPECT_EQ(slot.received, cards);
        }
        const std::string reply = std::string("/XML_SERIALIZER/reply_SyncSlot_") + r.name;
        EXPECT_EQ(Query(s, "count(" + reply + "/*)"), "1") << r.name;
        EXPECT_EQ(Query(s, "name(" + reply + "/*)"), "result") << r.name;
    }
}

}  // namespace
