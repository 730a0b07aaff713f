// Component 182 over a real registry store with a recording event sender: the supported
// list of the resource setting, reading with defaults and failures, storing and announcing,
// policy conflicts part-way, the caller's privilege and the event's form.
#include "configuration/configuration_manager_impl.h"

#include "binding/testing/no_components.h"
#include "common/testing/code_of.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/configuration_saved_event.h"
#include "configuration/records/testing/categories.h"
#include "configuration/testing/configuration_fixture.h"
#include "core/zul/owner_access.h"
#include "core/zul/testing/caller_source.h"
#include "events/testing/recording_event_sender.h"
#include "events/typed_event.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace {

using namespace ConfigurationManagement;
using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

// The same template arguments as the manager uses for sending, so a test can unpack a recorded
// event as a subscriber would.
typedef EventManagement::TypedEvent<11, 1, ConfigurationSavedEventData, 0> Saved;

using Caller = ZULTesting::CallerSource;

// No component manager is needed: the factory hands out the test's sender.
typedef BindingTesting::NoComponents NullManager;

// Gives each test a manager over the fixture's registry keys and a view of the events it sends.
// The manager owns the sender; m_sender is a plain pointer to it and is valid only until the
// manager is deinitialised, initialised again or destroyed.
class Manager : public ConfigurationFixture {
protected:
    void TearDown() override
    {
        // The source is set through a free function and outlives the test object, so it is cleared
        // here; otherwise the next test would run under this test's caller.
        ZUL::SetOperationalContextSource(nullptr);
        ConfigurationFixture::TearDown();
    }
    // A manager over `support`, initialised with a recording sender that `m_sender` shows.
    std::unique_ptr<ConfigurationManagerImpl> Make(const std::u16string& support = u"0,1,2,3,4")
    {
        // The pointer is taken before the move hands the sender to the manager. The lambda
        // captures the fixture, so the manager must not outlive it.
        auto m = std::make_unique<ConfigurationManagerImpl>(kRootKey, support, [this](ComponentManagement::ComponentManager&) {
            auto sender = std::make_unique<EventsTesting::RecordingEventSender>();
            m_sender = sender.get();
            return std::unique_ptr<EventManagement::EventSender>(std::move(sender));
        });
        // The factory runs here and not in the constructor; until then m_sender is null.
        m->Initialize(&m_components);
        return m;
    }
    // The category numbers in the order of sending, repeats included. It reads through m_sender,
    // so the manager must still be initialised.
    std::vector<uint32_t> AnnouncedCategories()
    {
        std::vector<uint32_t> categories;
        for (const EventManagement::Event& e : m_sender->Events())
            categories.push_back(Saved(e).Data.ConfigurationType);
        return categories;
    }
    // Objects of category 1 that differ in the trace level alone, so the level read back tells
    // which of them was stored.
    static ConfigurationPtr General(uint32_t traceLevel)
    {
        auto g = boost::make_shared<GeneralConfiguration>();
        g->EventTrace.WindowsEventLog.TraceLevel = traceLevel;
        return g;
    }

    NullManager m_components;
    EventsTesting::RecordingEventSender* m_sender = nullptr;
};

TEST(ConfigurationSupport, TheListIsReadPieceByPiece)
{
    // The rows cover empty pieces, white space, text after the number and overflow. In "\t2x,3 5"
    // the tab is skipped and each number ends at the first unit that is no digit, giving 2 and 3;
    // 4294967296 is one more than 32 bits hold and gives 4294967295.
    struct Row {
        std::u16string text;
        std::vector<uint32_t> categories;
    } rows[] = {
        {u"0,1,3", {0, 1, 3}},
        {u"1,,3", {1, 0, 3}},
        {u"", {0}},
        {u" 4", {4}},
        {u"\t2x,3 5", {2, 3}},
        {u"1,", {1, 0}},
        {u"x", {0}},
        {u"\u0134", {4}},  // the low byte of the unit is the digit
        {u"4294967296", {4294967295u}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseSupportedCategories(row.text), row.categories);
}

TEST_F(Manager, ANumberWithoutCategoryStopsTheConstruction)
{
    // An empty factory will do, as the constructor only stores it. The list is checked while the
    // storage is built, so 9 stops the construction.
    EXPECT_EQ(CodeOf([] { ConfigurationManagerImpl(kRootKey, u"1,9", EventSenderFactory()); }),
              ErrorCode::kNoCategoryHelper);
    // The gap reads as 0, which is a category, so the list 1, 0, 3 is accepted.
    EXPECT_EQ(CodeOf([] { ConfigurationManagerImpl(kRootKey, u"1,,3", EventSenderFactory()); }), 0u);
}

TEST_F(Manager, ItIsComponent182)
{
    std::unique_ptr<ConfigurationManagerImpl> m = Make();
    EXPECT_EQ(m->GetNumber(), 182u);
    EXPECT_EQ(m->GetName(), "ConfigurationManager");
    EXPECT_EQ(m->GetInterfaceVersion(), 3u);
    EXPECT_EQ(m->GetSecondVersion(), 1u);
    // The class has two bases, so the cast gives the address of the interface part, which is what
    // Find must return.
    EXPECT_EQ(m->Find<ConfigurationManager>(), static_cast<ConfigurationManager*>(m.get()));
}

TEST_F(Manager, GetConfigurationAppendsEachCategoryInOrder)
{
    // Category 2 is left out of the list on purpose; the failing read further down asks for it.
    std::unique_ptr<ConfigurationManagerImpl> m = Make(u"0,1,3");
    ConfigurationList out;
    EXPECT_TRUE(m->GetConfiguration({}, false, out).IsSuccess());
    EXPECT_TRUE(out.empty());

    // An entry placed beforehand shows that the list is added to: one old and three new entries
    // make four.
    out.push_back(ConfigurationPtr());
    EXPECT_TRUE(m->GetConfiguration({1, 1, 3}, false, out).IsSuccess());
    ASSERT_EQ(out.size(), 4u);
    auto it = out.begin();
    EXPECT_FALSE(*it++) << "appended, not cleared";
    // The two initialisers run in order, so `first` is the earlier entry.
    const ConfigurationPtr first = *it++, second = *it++;
    EXPECT_EQ(first->GetCategory(), 1u);
    EXPECT_EQ(second->GetCategory(), 1u);
    EXPECT_NE(first.get(), second.get()) << "read twice";
    EXPECT_EQ((*it)->GetCategory(), 3u);

    out.clear();
    // Category 0 is read, 2 is refused and 1 is not reached, so one object is left in the list.
    Common::Error e = m->GetConfiguration({0, 2, 1}, false, out);
    EXPECT_EQ(e.Code(), ErrorCode::kGetFailed);
    EXPECT_EQ(e.Site(), 0x9ba272e7279b4c6bull);
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kCategoryNotSupported);
    ASSERT_EQ(out.size(), 1u) << "the objects before the failure stay";
    EXPECT_EQ(out.front()->GetCategory(), 0u);
}

TEST_F(Manager, DefaultsAreTheStartingValuesWhateverTheRegistryHolds)
{
    std::unique_ptr<ConfigurationManagerImpl> m = Make();
    // Category 1 gets a policy value and category 0 a stored object, so a read of the defaults
    // that looked at either would give something other than the starting values.
    SetText(PolicyKey(1) + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", u"4");
    ASSERT_TRUE(m->SetConfiguration({ConfigurationPtr(FilledCategory(0).release())}).IsSuccess());
    ConfigurationList out;
    ASSERT_TRUE(m->GetConfiguration({0, 1}, true, out).IsSuccess());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(ConfigurationEqual(out.front().get(), CreateCategoryObject(0).get()));
    EXPECT_TRUE(ConfigurationEqual(out.back().get(), CreateCategoryObject(1).get()));
    // Reading the defaults must not create the category's key either.
    EXPECT_FALSE(KeyExists(CategoryKey(1)));
}

TEST_F(Manager, EachStoredObjectIsAnnouncedOnce)
{
    std::unique_ptr<ConfigurationManagerImpl> m = Make();
    EXPECT_TRUE(m->SetConfiguration({}).IsSuccess());
    EXPECT_TRUE(m_sender->Events().empty());

    // Four entries with one empty give three events. The two objects of category 1 are announced
    // separately, not merged into one event.
    ASSERT_TRUE(m->SetConfiguration({General(1), ConfigurationPtr(), General(2), ConfigurationPtr(FilledCategory(4).release())})
                    .IsSuccess());
    EXPECT_EQ(AnnouncedCategories(), (std::vector<uint32_t>{1, 1, 4}));
    const std::vector<EventManagement::Event> events = m_sender->Events();
    // The manager sets nothing but the data, so machine, job, time, message and context must stay
    // empty or zero. The ID is the exception: it is filled for each event.
    for (const EventManagement::Event& e : events) {
        EXPECT_EQ(e.Category, 1u);
        EXPECT_EQ(e.Type, 11u);
        EXPECT_EQ(e.SubType, 1u);
        EXPECT_EQ(e.Severity, 0u);
        EXPECT_TRUE(e.MachineID == Common::GUID());
        EXPECT_TRUE(e.JobID == Common::GUID());
        EXPECT_EQ(e.Time, 0);
        EXPECT_TRUE(e.Message.empty());
        EXPECT_TRUE(e.Context.empty());
        EXPECT_FALSE(e.ID == Common::GUID());
    }
    // Both events say category 1, so their IDs are what tells them apart.
    EXPECT_FALSE(events[0].ID == events[1].ID);

    ConfigurationList out;
    ASSERT_TRUE(m->GetConfiguration({1}, false, out).IsSuccess());
    EXPECT_TRUE(ConfigurationEqual(out.front().get(), General(2).get())) << "the last one stored wins";

    // The handler of a subscriber unpacks the number; an event without data is refused.
    EventManagement::Event empty = events[0];
    // Without its data the event gives no category number, and unpacking throws instead of
    // yielding 0.
    empty.RawData.clear();
    EXPECT_EQ(CodeOf([&] { Saved s(empty); }), 0x840006u);
}

TEST_F(Manager, AConflictPartWayStoresAndAnnouncesTheObjectsBeforeIt)
{
    std::unique_ptr<ConfigurationManagerImpl> m = Make();
    // The policy fixes the trace level at 4, so storing General(3) is a conflict. It is placed
    // second, with one object before it and one after it.
    SetText(PolicyKey(1) + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", u"4");
    auto managed = boost::make_shared<ManagedMachineConfiguration>();
    managed->MachineManagement.ZdmHost = u"zdm";
    auto storage = boost::make_shared<StorageServerConfiguration>();
    storage->BackupQueueLimit = 3;
    Common::Error e = m->SetConfiguration({managed, General(3), storage});
    EXPECT_EQ(e.Code(), ErrorCode::kSetFailed);
    EXPECT_EQ(e.Site(), 0x9ba272e7279b4c7cull);
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kPolicyConflict);
    // Category 3 was stored before the conflict; category 1 failed and 4 was not tried, so neither
    // is announced.
    EXPECT_EQ(AnnouncedCategories(), (std::vector<uint32_t>{3}));
    ConfigurationList out;
    // Reads back the three outcomes: 3 holds the stored object, 4 still has its starting values,
    // and 1 shows the policy's level 4, not the refused 3.
    ASSERT_TRUE(m->GetConfiguration({3, 4, 1}, false, out).IsSuccess());
    auto it = out.begin();
    EXPECT_TRUE(ConfigurationEqual((it++)->get(), managed.get()));
    EXPECT_TRUE(ConfigurationEqual((it++)->get(), CreateCategoryObject(4).get())) << "the third was not stored";
    // The cast relies on the order of the request: the third object is of category 1, which is a
    // GeneralConfiguration.
    EXPECT_EQ(static_cast<const GeneralConfiguration&>(**it).EventTrace.WindowsEventLog.TraceLevel, 4u);
}

TEST_F(Manager, AFailedAnnouncementComesAfterTheObjectIsStored)
{
    std::unique_ptr<ConfigurationManagerImpl> m = Make();
    // The sender fails on the first event, so General(7) is stored and the loop ends before
    // General(8); level 7 is what the read below finds.
    m_sender->FailWith(Common::Error(1, 0x840001));
    Common::Error e = m->SetConfiguration({General(7), General(8)});
    EXPECT_EQ(e.Code(), ErrorCode::kSetFailed);
    EXPECT_EQ(e.Reason().Code(), 0x840001u);
    ConfigurationList out;
    ASSERT_TRUE(m->GetConfiguration({1}, false, out).IsSuccess());
    EXPECT_TRUE(ConfigurationEqual(out.front().get(), General(7).get()));

    // Without a sender (after deinitialise) the object is stored and the call fails.
    m->Deinitialize();
    // The sender is destroyed by now, so m_sender must not be used from here on; the checks look
    // at the returned error and the registry.
    e = m->SetConfiguration({General(9)});
    EXPECT_EQ(e.Reason().Code(), 0xB90008u);
    out.clear();
    ASSERT_TRUE(m->GetConfiguration({1}, false, out).IsSuccess());
    EXPECT_TRUE(ConfigurationEqual(out.front().get(), General(9).get()));
}

TEST_F(Manager, OnlyAnAdministratorReadsOrChangesTheSettings)
{
    std::unique_ptr<ConfigurationManagerImpl> m = Make();
    // A null source means no caller at all, which is allowed. The last row reports an
    // administrator together with a failing query: the error must win over the flag.
    struct Row {
        const char* who;
        boost::shared_ptr<ZUL::OperationalContextSource> source;
        bool allowed;
    } rows[] = {
        {"the agent itself", nullptr, true},
        {"an administrator", boost::make_shared<Caller>(true), true},
        {"a user", boost::make_shared<Caller>(false), false},
        {"a caller who cannot be told", boost::make_shared<Caller>(true, Common::Error(1, 0xB70010)), false},
    };
    for (const Row& row : rows) {
        ZUL::SetOperationalContextSource(row.source);
        // Counted for each row, because the allowed rows add events of their own: each stores one
        // object, so the third row starts at 2.
        const size_t before = m_sender->Events().size();
        ConfigurationList out;
        Common::Error get = m->GetConfiguration({2}, false, out);
        Common::Error set = m->SetConfiguration({General(5)});
        if (row.allowed) {
            EXPECT_TRUE(get.IsSuccess()) << row.who;
            EXPECT_TRUE(set.IsSuccess()) << row.who;
            continue;
        }
        // Both methods must refuse alike, with the Win32 error 5 in its HRESULT form, 0x80070005,
        // as parameter "code" of the reason.
        for (const Common::Error& e : {get, set}) {
            EXPECT_EQ(e.Code(), ErrorCode::kNotPrivileged) << row.who;
            int64_t code = 0;
            EXPECT_TRUE(e.Reason().GetIntParameter("code", code)) << row.who;
            EXPECT_EQ(code, static_cast<int64_t>(Common::HResultFromWin32(5))) << row.who;
        }
        // A refusal comes before any work: nothing is appended to the caller's list and no event
        // is sent.
        EXPECT_TRUE(out.empty()) << row.who;
        EXPECT_EQ(m_sender->Events().size(), before) << row.who;
    }
}

}  // namespace
