// The instance manager (129) of the agent's module served by the real host on a fresh state
// directory, with the test provider library beside the module (machine/testing/
// test_instance_provider.cpp, reporting what a file of the test lists) and cycles every
// second ("UpdateTimeOut" 1000): a client over the local pipe sees the provider's instances
// after the first cycle, adds one of its own and sees it gain its "HostID" parameter in the
// next cycle, while a remote event queue of type 3 receives (3,1) and then (3,2) for it; the
// record files of the store read with xmllint.
#include "binding/request.h"
#include "common/registry.h"
#include "common/text.h"
#include "core/records/instance.h"
#include "events/event_manager.h"
#include "events/typed_event.h"
#include "machine/instance_synchronizer.h"
#include "tests/harness/call_client.h"
#include "tests/harness/served_host_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Binding::Detail::MakeRequest;
using Binding::Detail::MethodDescriptor;
using EndToEnd::CallClient;
using namespace InstanceManagement;

const char kFirst[] = "6A0B1C2D-3E4F-4051-8293-A4B5C6D7E8F9";
const char kSecond[] = "7B1C2D3E-4F50-4162-93A4-B5C6D7E8F90A";
const char kMine[] = "0C0FFEE0-1234-4567-89AB-CDEF01234567";
const char kHost[] = "11112222-3333-4444-5555-666677778888";
const char kUnknown[] = "DEADBEEF-0000-4111-8222-333344445555";

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

MethodDescriptor Method(uint32_t number, const char* name)
{
    MethodDescriptor d(kInstanceManagerId, number, "InstanceManager", name, 2, 1);
    d.SelectedVersion = 2;
    return d;
}

class InstancesServed : public EndToEnd::ServedHostTest {
protected:
    void Install() override
    {
        m_reported = m_host.State() + "-reported.txt";
        std::ofstream(m_reported) << kFirst << " 11 C:\\data\\first\n" << kSecond << " 12 C:\\data\\second\n";
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, InstanceManagerSettingsKey(), 0,
                                          u"UpdateTimeOut", Common::RegVariant(uint32_t(1000)))
                        .IsSuccess());
        m_host.UseModuleWith(EndToEnd::AgentModule(), {{"TestProvider.dll", AGENT_TEST_PROVIDER_PATH}});
    }
    std::map<std::string, std::string> Environment() const override
    {
        return {{"AGENT_TEST_PROVIDER_INSTANCES", m_reported}};
    }

    static Common::Error GetList(CallClient& client, InstanceIdList ids, InstanceList& result)
    {
        std::unique_ptr<Binding::Request> request = MakeRequest<InstanceIdList&, InstanceList&>(
            Method(2, "GetList"), {ids, "ids", 0}, {result, "result", 0});
        return client.Call(*request);
    }
    static Common::Error Add(CallClient& client, Instance item)
    {
        std::unique_ptr<Binding::Request> request = MakeRequest<Instance&>(Method(3, "Add"), {item, "item", 0});
        return client.Call(*request);
    }
    static Common::Error Update(CallClient& client, Instance item)
    {
        std::unique_ptr<Binding::Request> request = MakeRequest<Instance&>(Method(4, "Update"), {item, "item", 0});
        return client.Call(*request);
    }
    static Common::Error Remove(CallClient& client, Common::GUID id)
    {
        std::unique_ptr<Binding::Request> request = MakeRequest<Common::GUID&>(Method(5, "Remove"), {id, "id", 0});
        return client.Call(*request);
    }
    // Asks until `done` holds for the answer (bounded); the last answer.
    template <class Done>
    static InstanceList ListUntil(CallClient& client, const InstanceIdList& ids, Done done)
    {
        InstanceList found;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            Common::Error e = GetList(client, ids, found);
            EXPECT_TRUE(e.IsSuccess()) << Describe(e);
            if (e.IsFailure() || done(found))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return found;
    }

    // The subtypes of the events of the queue that `take` keeps, absorbed until it kept
    // `count` (bounded).
    static std::vector<uint32_t> HearUntil(CallClient& client, uint32_t queue, size_t count,
                                           const std::function<bool(const EventManagement::Event&)>& take)
    {
        std::vector<uint32_t> heard;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (heard.size() < count && std::chrono::steady_clock::now() < end) {
            EventManagement::EventList events;
            std::unique_ptr<Binding::Request> absorb = EventManagement::MakeAbsorbQueueRequest(queue, events);
            Common::Error e = client.Call(*absorb, std::chrono::seconds(20));
            EXPECT_TRUE(e.IsSuccess()) << Describe(e);
            if (e.IsFailure())
                break;
            for (const EventManagement::Event& event : events) {
                EXPECT_EQ(event.Type, 3u);
                if (take(event))
                    heard.push_back(event.SubType);
            }
        }
        return heard;
    }

    std::string m_reported;
};

bool HasHostId(const Instance& i) { return i.Parameters.count(u"HostID") == 1; }

TEST_F(InstancesServed, ProvidersAndClientsInstancesAreKeptAndAnnounced)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const Common::GUID first = Common::Guid::ParseOrThrow(kFirst), second = Common::Guid::ParseOrThrow(kSecond);
    const Common::GUID mine = Common::Guid::ParseOrThrow(kMine);

    // The first cycle runs as the service starts.
    InstanceList found = ListUntil(*client, {first, second}, [](const InstanceList& l) { return l.size() == 2; });
    ASSERT_EQ(found.size(), 2u);
    for (const Instance& i : found) {
        EXPECT_EQ(i.Type, i.ID == first ? 11u : 12u);
        EXPECT_EQ(i.FullPath, i.ID == first ? u"C:\\data\\first" : u"C:\\data\\second");
        EXPECT_TRUE(HasHostId(i));
    }

    uint32_t queue = 0;
    std::unique_ptr<Binding::Request> create = EventManagement::MakeCreateQueueRequest(3, queue);
    Common::Error e = client->Call(*create);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);

    Instance item;
    item.ID = mine;
    item.Type = 0xFFFFFFFFu;
    item.HostID = Common::Guid::ParseOrThrow(kHost);
    item.FullPath = u"D:\\mine";
    item.LastBackup = -5;
    e = Add(*client, item);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    e = Add(*client, item);
    EXPECT_EQ(e.Code(), 0x9d0002u) << "stored already: " << Describe(e);

    found = ListUntil(*client, {mine}, [](const InstanceList& l) { return l.size() == 1 && HasHostId(l.front()); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().Parameters.find(u"HostID")->second, Common::Utf8ToWide(kHost));
    EXPECT_EQ(found.front().Type, 0xFFFFFFFFu);
    EXPECT_EQ(found.front().LastBackup, -5);

    // The subscriber hears the client's instance come and then change.
    const std::vector<uint32_t> heard = HearUntil(*client, queue, 2, [&](const EventManagement::Event& event) {
        EXPECT_NE(event.SubType, 3u);
        Events::InstanceUpdate data;
        EventManagement::UnpackObject(event.RawData, data);
        EXPECT_EQ(data.Object.ID, mine);
        return true;
    });
    EXPECT_EQ(heard, (std::vector<uint32_t>{1, 2}));

    // Every record file is well-formed XML.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_host.State() + "/db")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml")
            continue;
        ++files;
        EXPECT_EQ(std::system(("xmllint --noout '" + entry.path().string() + "'").c_str()), 0) << entry.path();
    }
    EXPECT_GE(files, 3u);
}

// The store holds no such instance and changes nothing, yet a subscriber hears of the
// update and the removal that a client asked for.
TEST_F(InstancesServed, AnUpdateAndARemovalOfAnInstanceNotStoredAreAnnouncedToo)
{
    std::unique_ptr<CallClient> client = Client();
    ASSERT_TRUE(client);
    const Common::GUID unknown = Common::Guid::ParseOrThrow(kUnknown);
    uint32_t queue = 0;
    std::unique_ptr<Binding::Request> create = EventManagement::MakeCreateQueueRequest(3, queue);
    Common::Error e = client->Call(*create);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);

    Instance item;
    item.ID = unknown;
    item.FullPath = u"D:\\nowhere";
    e = Update(*client, item);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    e = Remove(*client, unknown);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);

    // The provider's instances are announced on the same queue as they come: only the
    // unknown one counts here.
    const std::vector<uint32_t> heard = HearUntil(*client, queue, 2, [&](const EventManagement::Event& event) {
        if (event.SubType == 3) {
            Events::InstanceRemoved data;
            EventManagement::UnpackObject(event.RawData, data);
            return data.ID == unknown;
        }
        Events::InstanceUpdate data;
        EventManagement::UnpackObject(event.RawData, data);
        if (data.Object.ID != unknown)
            return false;
        EXPECT_EQ(data.Object.FullPath, item.FullPath);
        return true;
    });
    EXPECT_EQ(heard, (std::vector<uint32_t>{2, 3}));

    InstanceList found;
    e = GetList(*client, {unknown}, found);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_TRUE(found.empty());
}

}  // namespace
