// The machine manager: its stub's table, the description it builds, SetStandalone's
// rights, the card handler and the report thread against a recording sync site.
#include "machine/machine_manager_impl.h"

#include "binding/binding_error.h"
#include "binding/testing/loopback.h"
#include "common/message_catalogue.h"
#include "common/registry.h"
#include "common/resource.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "core/zul/owner_access.h"
#include "core/zul/testing/caller_source.h"
#include "machine/machine_error.h"
#include "machine/machine_manager_stub.h"
#include "machine/machine_records.h"
#include "machine/service_manager_impl.h"
#include "machine/testing/recording_site.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace MachineManagement;
using DataSynchronization::Card;
using MachineTesting::Components;
using MachineTesting::RecordingSite;
using MachineTesting::Serve;

const std::u16string kAgentsKey = u"Software\\Vornite\\QRV\\Settings\\MachineManager\\Agents";

// ---- the stub -------------------------------------------------------------------------------

class FakeMachine : public MachineManager {
public:
    Common::Error GetMachineID(Common::GUID& id) const override
    {
        id.Data1 = 0x145;
        return Common::Error();
    }
    Common::Error GetMachineInfo(MachineInfo& info) const override
    {
        seenInfo = info;
        info.Name = u"fake";
        info.ManagerInfos.resize(1);
        return Common::Error();
    }
    Common::Error SetMachineData(const MachineData& data) override
    {
        seenData = data;
        ++sets;
        return Common::Error();
    }
    Common::Error GetMachineData(MachineData& data) const override
    {
        seenData = data;
        return Common::Error();
    }
    Common::Error SetStandalone() override
    {
        ++standalone;
        return Common::Error();
    }
    mutable MachineInfo seenInfo;
    mutable MachineData seenData;
    int sets = 0, standalone = 0;
};

std::string Packet(const std::string& method, const std::string& arguments)
{
    return "<XML_SERIALIZER><request_MachineManager_" + method + ">" + arguments + "</request_MachineManager_" +
           method + "></XML_SERIALIZER>";
}

TEST(MachineManagerStub, MethodsOutsideTheTableAreUnknown)
{
    FakeMachine fake;
    MachineManagerComponentStub stub(&fake);
    for (uint32_t method : {0u, 6u}) {
        BindingTesting::RoutineAttempt a = BindingTesting::TryCreateRoutine(stub, method, {}, 3);
        EXPECT_EQ(a.code, Binding::ErrorCode::kUnknownComponentMethod) << method;
        EXPECT_EQ(a.text, "ERROR_UNKNOWN_COMPONENT_METHOD");
        EXPECT_FALSE(a.made);
    }
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    EXPECT_EQ(info.GetComponentId(), 145u);
    EXPECT_EQ(info.GetHighestVersion(), 3u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    EXPECT_EQ(BindingTesting::MethodInfoCode(info, 5), 0u);
    EXPECT_EQ(BindingTesting::MethodInfoCode(info, 6), 0xB9000Cu);
}

TEST(MachineManagerStub, EachMethodReadsAndWritesItsOwnArgument)
{
    FakeMachine fake;
    MachineManagerComponentStub stub(&fake);
    // "Description" without "Title": two empty texts reach the method.
    Serve(stub, 3, Packet("SetMachineData", "<data><Description>d</Description></data>"));
    EXPECT_EQ(fake.sets, 1);
    EXPECT_TRUE(fake.seenData == MachineData());
    Serve(stub, 3, Packet("SetMachineData", "<data><Title>t</Title><Description>d</Description></data>"));
    EXPECT_EQ(fake.seenData.Title, u"t");
    EXPECT_EQ(fake.seenData.Description, u"d");
    Serve(stub, 3, Packet("SetMachineData", ""));
    EXPECT_EQ(fake.sets, 3);
    EXPECT_TRUE(fake.seenData == MachineData());

    // An argument sent with a getter is ignored, and the result is written.
    std::string reply = Serve(stub, 4, Packet("GetMachineData", "<data><Title>t</Title><Description/></data>"));
    EXPECT_TRUE(fake.seenData == MachineData());
    EXPECT_NE(reply.find("<data>"), std::string::npos) << reply;
    reply = Serve(stub, 2, Packet("GetMachineInfo", "<info><Name>sent</Name></info>"));
    EXPECT_TRUE(fake.seenInfo == MachineInfo());
    for (const char* part : {"<Name>fake</Name>", "<OS version=\"3\">", "<Hardware version=\"3\">",
                             "<CentralizedInfo version=\"3\">", "<item version=\"2\">"})
        EXPECT_NE(reply.find(part), std::string::npos) << part << " in " << reply;
    reply = Serve(stub, 1, Packet("GetMachineID", ""));
    EXPECT_NE(reply.find("<id>00000145-0000-0000-0000-000000000000</id>"), std::string::npos) << reply;
    Serve(stub, 5, Packet("SetStandalone", ""));
    EXPECT_EQ(fake.standalone, 1);
}

// ---- the component ------------------------------------------------------------------------

// The privilege of the caller, as the dispatcher would tell it.
using Caller = ZULTesting::CallerSource;

class MachineManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("machine-"));
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"},
                                                  {1194, u"Тип управления машиной \"{0}\": изолированный."},
                                                  {473, u"Не удается получить сведения о машине."}})
                        .IsSuccess());
        Resource("QRV");
        m_services.Initialize(&m_components);
        m_components.components[ServiceManagement::kServiceManagerId] = &m_services;
    }
    void TearDown() override
    {
        ZUL::SetOperationalContextSource(nullptr);
        Common::Resource::Reset();
    }
    void Resource(const std::string& behavior)
    {
        const std::string doc = "<resource><value key=\"components_behavior\">" + behavior +
                                "</value><value key=\"agent_info_storage_key\">Software\\Vornite\\QRV\\Settings\\"
                                "MachineManager\\Agents</value><value key=\"machine_manager_key\">Software\\Vornite\\"
                                "PlateMarshal\\Settings\\MachineManager</value><value key=\"cur_machineid_valuename\">"
                                "CurrentMachineID</value><value key=\"sync_site_key\">Software\\Vornite\\"
                                "PlateMarshal\\Settings\\QRVSyncSite</value><value key=\"sync_site_master_id_"
                                "property_name\">SyncMasterID</value><value key=\"sync_site_master_name_property_"
                                "name\">SyncMasterName</value><value key=\"sync_site_last_connection_time_property_"
                                "name\">LastConnectionTime</value></resource>";
        ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    }
    void WithSite() { m_components.components[DataSynchronization::kSyncSiteComponent] = &m_site; }
    std::unique_ptr<MachineManagerImpl> Make(uint32_t periodMs = 900000)
    {
        MachineManagerSettings settings;
        settings.reportPeriodMs = periodMs;
        std::unique_ptr<MachineManagerImpl> m(new MachineManagerImpl(settings));
        m_components.components[kMachineManagerId] = m.get();
        return m;
    }

    CommonTesting::StateDir m_state;
    Components m_components;
    ServiceManagement::ServiceManagerImpl m_services;
    RecordingSite m_site;
};

TEST_F(MachineManager, TheDescriptionOfABootableAgent)
{
    Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kAgentsKey, 0, u"A", Common::RegVariant(std::u16string(u"1.0")));
    Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kAgentsKey, 0, u"B", Common::RegVariant(std::u16string(u"2.5")));
    std::unique_ptr<MachineManagerImpl> m = Make();
    m->Initialize(&m_components);
    MachineInfo info;
    ASSERT_TRUE(m->GetMachineInfo(info).IsSuccess());
    EXPECT_TRUE(info.ManagerInfos.empty()) << "before the start";
    m->PostInitialize();
    ASSERT_TRUE(m->GetMachineInfo(info).IsSuccess());
    EXPECT_EQ(info.Name, u"Unknown");
    EXPECT_EQ(info.OS.Name, u"Bart PE");
    EXPECT_EQ(info.OS.VersionMajor, 5u);
    EXPECT_EQ(info.OS.VersionMinor, 1u);
    EXPECT_EQ(info.OS.OSType, 3u);
    EXPECT_EQ(info.OS.OSCaps, 1u);
    EXPECT_EQ(info.OS.ArchitectureEdition, 1u);
    EXPECT_EQ(info.Role, ROLE_QRV);
    std::vector<AgentInfo> agents(info.Agents.begin(), info.Agents.end());
    ASSERT_EQ(agents.size(), 3u);
    EXPECT_TRUE(agents[0] == (AgentInfo{u"A", u"1.0", 1}));
    EXPECT_TRUE(agents[1] == (AgentInfo{u"B", u"2.5", 1}));
    EXPECT_TRUE(agents[2] == (AgentInfo{u"", ModuleVersionText(), 0}));
    EXPECT_EQ(ModuleVersionText().substr(0, 5), u"12.0.");
    ASSERT_EQ(info.ManagerInfos.size(), 2u);
    EXPECT_EQ(info.ManagerInfos[0], (ServiceManagement::InterfaceInfo{145, 3, 1, 0}));
    EXPECT_EQ(info.ManagerInfos[1], (ServiceManagement::InterfaceInfo{221, 1, 1, 0}));
    EXPECT_FALSE(m->ReportThreadRuns()) << "no sync site";
    EXPECT_EQ(m->CardHandler()->GetSyncSite(), nullptr);
    m->Deinitialize();
}

TEST_F(MachineManager, TheMasterAndItsLastContactComeFromTheSyncSiteSettings)
{
    std::unique_ptr<MachineManagerImpl> m = Make();
    m->Initialize(&m_components);
    MachineInfo info;
    ASSERT_TRUE(m->GetMachineInfo(info).IsSuccess());
    EXPECT_EQ(info.CentralizedInfo.ZdmID, Common::GUID()) << "nothing stored yet";

    const std::u16string key = u"Software\\Vornite\\PlateMarshal\\Settings\\QRVSyncSite";
    Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, u"SyncMasterID",
                          Common::RegVariant(std::u16string(u"6B29FC40-CA47-1067-B31D-00DD010662DA")));
    Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, u"SyncMasterName",
                          Common::RegVariant(std::u16string(u"zdm.example")));
    Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, u"LastConnectionTime",
                          Common::RegVariant(std::u16string(u"1798761600")));
    ASSERT_TRUE(m->GetMachineInfo(info).IsSuccess());
    EXPECT_EQ(Common::GuidToString(info.CentralizedInfo.ZdmID), "6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(info.CentralizedInfo.ZdmHost, u"zdm.example");
    EXPECT_EQ(info.CentralizedInfo.LastZdmConnectionTime, 1798761600);
    m->Deinitialize();
}

TEST_F(MachineManager, TheRoleFollowsTheComponentsBehavior)
{
    std::unique_ptr<MachineManagerImpl> m = Make();
    struct Row {
        const char* behavior;
        MachineRole role;
        bool fails;
    } rows[] = {{"QRV", ROLE_QRV, false}, {"ZDM", ROLE_ZDM, false}, {"KTP", ROLE_SS, false}, {"XYZ", ROLE_QRV, true}};
    for (const Row& row : rows) {
        Resource(row.behavior);
        MachineInfo info;
        Common::Error e = m->GetMachineInfo(info);
        EXPECT_EQ(e.IsFailure(), row.fails) << row.behavior;
        if (!row.fails) {
            EXPECT_EQ(info.Role, row.role) << row.behavior;
            EXPECT_EQ(info.Agents.size(), 1u) << "only the module's own entry";
        }
    }
    MachineData data{u"t", u"d"};
    EXPECT_TRUE(m->SetMachineData(data).IsSuccess());
    MachineData back;
    EXPECT_TRUE(m->GetMachineData(back).IsSuccess());
    EXPECT_TRUE(back == MachineData());
}

TEST_F(MachineManager, OnlyAnAdministratorSwitchesToStandalone)
{
    WithSite();
    std::unique_ptr<MachineManagerImpl> m = Make();
    m->Initialize(&m_components);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);

    EXPECT_EQ(m->SetStandalone().Code(), 0xB70010u) << "no operational context";
    ZUL::SetOperationalContextSource(boost::make_shared<Caller>(false));
    Common::Error refused = m->SetStandalone();
    EXPECT_EQ(refused.Code(), 1u);
    EXPECT_EQ(refused.NarrowText(), "Only administrators can change machine management type.");
    EXPECT_EQ(m_site.detaches, 0);

    ZUL::SetOperationalContextSource(boost::make_shared<Caller>(true));
    EXPECT_TRUE(m->SetStandalone().IsSuccess());
    EXPECT_EQ(m_site.detaches, 1);
    std::vector<CommonTesting::RecordingSink::Message> logged;
    for (const auto& message : sink->Messages())
        if (message.source == kMachineManagerId)
            logged.push_back(message);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, 2u);
    EXPECT_EQ(logged[0].code, 1u);
    EXPECT_EQ(logged[0].text, u"Тип управления машиной \"Unknown\": изолированный.");

    // A refused detach is the answer, and nothing is logged.
    m_site.refuseDetach = Common::Error(1, 0xB2000C);
    EXPECT_EQ(m->SetStandalone().Code(), 0xB2000Cu);
    EXPECT_EQ(m_site.detaches, 2);
    m->Deinitialize();
}

TEST_F(MachineManager, WithoutTheSyncSiteStandaloneIsTheMissingComponentsError)
{
    std::unique_ptr<MachineManagerImpl> m = Make();
    m->Initialize(&m_components);
    ZUL::SetOperationalContextSource(boost::make_shared<Caller>(true));
    Common::Error e = m->SetStandalone();
    EXPECT_EQ(e.Code(), 0xB90008u);
    int64_t component = 0;
    EXPECT_TRUE(e.GetIntParameter("component", component));
    EXPECT_EQ(component, 178);
}

TEST_F(MachineManager, TheHandlerIsPublishedAndTheReportComesAtOnce)
{
    WithSite();
    std::unique_ptr<MachineManagerImpl> m = Make();
    m->Initialize(&m_components);
    ASSERT_EQ(m_site.published.size(), 1u);
    EXPECT_EQ(m_site.published[0], (std::pair<uint32_t, uint32_t>(9, 145)));
    EXPECT_EQ(m_site.handler, m->CardHandler());
    m->PostInitialize();
    EXPECT_TRUE(m->ReportThreadRuns());
    // Stopped right after the start: at most one report.
    m->Deinitialize();
    EXPECT_LE(m_site.CardCount(), 1u);
    EXPECT_EQ(m_site.unpublished, std::vector<uint32_t>{9});
    EXPECT_FALSE(m->ReportThreadRuns());

    // A running thread sends at once and then each period.
    m = Make(20);
    m->Initialize(&m_components);
    m->PostInitialize();
    EXPECT_GE(m_site.WaitForCards(m_site.CardCount() + 3), 3u);
    m->Deinitialize();
    const Card card = m_site.cards.back();
    EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_ASSIGN);
    EXPECT_EQ(card.ObjectType, 9u);
    Common::GUID id;
    ASSERT_TRUE(m->GetMachineID(id).IsSuccess());
    EXPECT_EQ(card.ObjectID, id);
    Machine sent = MachineCardHandler::UnpackCardMachine(card.Object);
    EXPECT_EQ(sent.ID, id);
    EXPECT_EQ(sent.Info.OS.Name, u"Bart PE");
    EXPECT_EQ(sent.Status, 4u);
}

TEST_F(MachineManager, ARefusedPublicationLeavesTheHandlerUnpublished)
{
    WithSite();
    m_site.refusePublish = Common::Error(2, 0xB20001);
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    std::unique_ptr<MachineManagerImpl> m = Make();
    m->Initialize(&m_components);
    EXPECT_EQ(sink->Count(4, 0xB20001), 1u);
    EXPECT_EQ(m->CardHandler()->GetSyncSite(), nullptr);
    m->Deinitialize();
    EXPECT_TRUE(m_site.unpublished.empty());
}

// ---- the card handler ---------------------------------------------------------------------

class Collector : public MachineCollector {
public:
    Common::Error CollectMachine(Machine& machine) const override
    {
        machine.ID.Data1 = 9;
        machine.Info.Name = u"collected";
        return result;
    }
    Common::Error result;
};

class Cards : public DataSynchronization::CardPublisher {
public:
    void Publish(const Card& card) override { cards.push_back(card); }
    std::vector<Card> cards;
};

TEST(MachineCardHandler, IncomingCardsAreCheckedAndChangeNothing)
{
    Collector collector;
    MachineCardHandler handler(collector);
    Machine machine;
    machine.ID.Data1 = 5;
    const DataSynchronization::SharedBlob packed = MachineCardHandler::PackCardMachine(machine);
    const DataSynchronization::SharedBlob garbage(new DataSynchronization::Blob{'n', 'o'});
    Common::GUID id;
    id.Data1 = 77;
    struct Row {
        uint32_t verb;
        uint32_t type;
        DataSynchronization::SharedBlob object;
        uint32_t code;
        const char* text;
    } rows[] = {
        {2, 7, packed, 1, "Received a card of unexpected type"},
        {5, 7, packed, 1, "Received a card of unexpected type"},
        {5, 9, packed, 1, "Received a card with unsupported verb"},
        {0, 9, packed, 1, "Received a card with unsupported verb"},
        {1, 9, packed, 0, ""},
        {2, 9, packed, 0, ""},
        {3, 9, garbage, 0, ""},
        {4, 9, nullptr, 0, ""},
        {2, 9, garbage, 0x9c0007, nullptr},
        {1, 9, nullptr, 0x9c0003, nullptr},
    };
    for (const Row& row : rows) {
        Card card(static_cast<DataSynchronization::StatementType>(row.verb), id, row.type, row.object);
        Common::Error e = handler.HandleCard(card);
        EXPECT_EQ(e.Code(), row.code) << row.verb << "/" << row.type;
        if (row.text) {
            EXPECT_EQ(e.NarrowText(), row.text);
        }
    }
    EXPECT_EQ(handler.CurrentObjectId(), id);
}

TEST(MachineCardHandler, EnumerationGivesExactlyOneCard)
{
    Collector collector;
    MachineCardHandler handler(collector);
    Cards sink;
    ASSERT_TRUE(handler.PublishCards(DataSynchronization::kInformationalCards, sink).IsSuccess());
    ASSERT_EQ(sink.cards.size(), 1u);
    const Card& card = sink.cards[0];
    EXPECT_EQ(card.Verb, DataSynchronization::PERFORM_ASSIGN);
    EXPECT_EQ(card.ObjectType, 9u);
    EXPECT_EQ(card.ObjectID.Data1, 9u);
    EXPECT_FALSE(card.Credentials);
    const std::string text = SerializationTesting::Text(*card.Object);
    EXPECT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0) << "byte-order mark";
    EXPECT_NE(text.find("<name>"), std::string::npos);
    EXPECT_NE(text.find("\r\n"), std::string::npos) << "indented";
    EXPECT_EQ(MachineCardHandler::UnpackCardMachine(card.Object).Info.Name, u"collected");

    ASSERT_TRUE(handler.PublishCards(DataSynchronization::kDumpCards, sink).IsSuccess());
    ASSERT_TRUE(handler.PublishCards(7, sink).IsSuccess());
    EXPECT_EQ(sink.cards.size(), 1u);
    EXPECT_TRUE(handler.ResetHandler().IsSuccess());

    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    collector.result = Common::Error(3, 1);
    ASSERT_TRUE(handler.PublishCards(DataSynchronization::kInformationalCards, sink).IsSuccess());
    EXPECT_EQ(sink.cards.size(), 1u);
    EXPECT_EQ(log->Count(3, 1), 1u);
}

}  // namespace
