// The components data collector and the machine-state dump over the real component manager
// and over one whose walk fails: the order of the cards, the handlers that take part, and a
// dump that always ends with DumpFinished.
#include "datasync/components_data_collector.h"

#include "common/testing/recording_sink.h"
#include "core/service/component_manager.h"
#include "datasync/machine_state_dump.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;

const uint32_t kMissingComponent = 0xB90008;

class TestComponent : public ComponentManagement::Component {
public:
    explicit TestComponent(uint32_t number) : m_number(number) {}
    uint32_t GetNumber() const override { return m_number; }
    std::string GetName() const override { return "Test" + std::to_string(m_number); }
    uint64_t GetInterfaceVersion() const override { return 1; }

private:
    uint32_t m_number;
};

// Publishes one card per mode-1 or mode-0 request, typed by its tag; can fail after
// publishing.
class TaggedHandler : public SiteCardHandler {
public:
    explicit TaggedHandler(uint32_t tag, bool fail = false) : m_tag(tag), m_fail(fail) {}
    Common::Error HandleCard(const Card&) override { return Common::Error(); }
    Common::Error PublishCards(uint32_t mode, CardPublisher& publisher) override
    {
        modes.push_back(mode);
        if (mode > kDumpCards)
            return Common::Error();
        publisher.Publish(Card(PERFORM_CREATE, Common::GUID(), m_tag * 10 + mode));
        if (m_fail)
            return Common::Error(1, 0xABC002, "failed after one card");
        return Common::Error();
    }
    Common::Error ResetHandler() override { return Common::Error(); }
    Common::Error CardsMerged(const Card&, const Card&) override { return Common::Error(); }

    std::vector<uint32_t> modes;

private:
    uint32_t m_tag;
    bool m_fail;
};

std::vector<uint32_t> Types(const CardList& cards)
{
    std::vector<uint32_t> types;
    for (const Card& c : cards)
        types.push_back(c.ObjectType);
    return types;
}

// Components 3, 5 and 9, 3 requiring 9.
void Fill(Core::ComponentManager& manager)
{
    for (uint32_t n : {3u, 5u, 9u})
        manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(new TestComponent(n)));
    manager.RequireComponent(3, 9);
}

// Visits what it is given, then fails as a walk that meets a missing requirement.
class BrokenWalkManager : public Core::ComponentManager {
public:
    void ForEachComponent(ComponentManagement::ComponentWalker& walker) override
    {
        walker.Visit(*GetComponent(9));
        throw Common::Error(1, kMissingComponent, "component not found");
    }
};

class RecordingDumpHandler : public DumpingHandler {
public:
    void DumpFinished(const CardList& cards) override
    {
        ++calls;
        this->cards = cards;
    }
    int calls = 0;
    CardList cards;
};

TEST(ComponentsDataCollector, CardsComeInTheWalkOrder)
{
    Core::ComponentManager manager;
    Fill(manager);
    TaggedHandler h3(3), h5(5), h9(9);
    DumpMap map = {{3, &h3}, {5, &h5}, {9, &h9}};
    for (uint32_t mode : {0u, 1u}) {
        ComponentsDataCollector collector(mode, map);
        manager.ForEachComponent(collector);
        EXPECT_EQ(Types(collector.GetCards()), (std::vector<uint32_t>{90 + mode, 30 + mode, 50 + mode})) << mode;
    }

    // A mode the handlers do not know publishes nothing.
    ComponentsDataCollector other(7, map);
    manager.ForEachComponent(other);
    EXPECT_TRUE(other.GetCards().empty());
}

TEST(ComponentsDataCollector, AFailingHandlerKeepsItsCardsAndTheWalkGoesOn)
{
    Core::ComponentManager manager;
    Fill(manager);
    TaggedHandler h3(3), h9(9, true);
    ComponentsDataCollector collector(kInformationalCards, {{3, &h3}, {9, &h9}});
    manager.ForEachComponent(collector);
    EXPECT_EQ(Types(collector.GetCards()), (std::vector<uint32_t>{90, 30}));

    ComponentsDataCollector empty(kInformationalCards, DumpMap());
    manager.ForEachComponent(empty);
    EXPECT_TRUE(empty.GetCards().empty());
}

// The site's guard decides, at the moment of each call, whether a handler of the snapshot is
// asked at all; the walk's order and the fallback order go through it alike.
TEST(ComponentsDataCollector, EveryHandlerIsAskedThroughTheGuard)
{
    Core::ComponentManager manager;
    Fill(manager);
    TaggedHandler h3(3), h5(5), h9(9);
    std::vector<uint32_t> guarded;
    // Component 5's handler went away after the snapshot.
    const PublishedHandlerGuard guard = [&](uint32_t component, SiteCardHandler* handler,
                                            const std::function<void()>& ask) {
        guarded.push_back(component);
        EXPECT_EQ(handler, component == 3 ? &h3 : component == 5 ? static_cast<SiteCardHandler*>(&h5) : &h9);
        if (component != 5)
            ask();
    };
    ComponentsDataCollector collector(kDumpCards, {{3, &h3}, {5, &h5}, {9, &h9}}, guard);
    manager.ForEachComponent(collector);
    EXPECT_EQ(Types(collector.GetCards()), (std::vector<uint32_t>{91, 31}));
    EXPECT_EQ(guarded, (std::vector<uint32_t>{9, 3, 5}));
    EXPECT_TRUE(h5.modes.empty());

    guarded.clear();
    collector.CollectInNumberOrder();
    EXPECT_EQ(Types(collector.GetCards()), (std::vector<uint32_t>{31, 91}));
    EXPECT_EQ(guarded, (std::vector<uint32_t>{3, 5, 9}));
    EXPECT_TRUE(h5.modes.empty());
}

TEST(MachineStateDump, HandsTheWalkOrderedCardsToTheHandler)
{
    Core::ComponentManager manager;
    Fill(manager);
    TaggedHandler h3(3), h5(5), h9(9);
    RecordingDumpHandler finished;
    MachineStateDump dump(&manager, {{3, &h3}, {5, &h5}, {9, &h9}}, &finished);
    dump.Execute();
    EXPECT_EQ(finished.calls, 1);
    EXPECT_EQ(Types(finished.cards), (std::vector<uint32_t>{91, 31, 51}));

    RecordingDumpHandler none;
    MachineStateDump emptyDump(&manager, DumpMap(), &none);
    emptyDump.Execute();
    EXPECT_EQ(none.calls, 1);
    EXPECT_TRUE(none.cards.empty());
}

TEST(MachineStateDump, AFailedWalkStillEndsWithEveryHandlersCardsInNumberOrder)
{
    BrokenWalkManager manager;
    Fill(manager);
    TaggedHandler h3(3), h5(5), h9(9);
    RecordingDumpHandler finished;
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    MachineStateDump dump(&manager, {{3, &h3}, {5, &h5}, {9, &h9}}, &finished);
    EXPECT_NO_THROW(dump.Execute());
    EXPECT_EQ(finished.calls, 1);
    // Once each: the cards the walk had gathered before it failed are not kept twice.
    EXPECT_EQ(Types(finished.cards), (std::vector<uint32_t>{31, 51, 91}));
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, kMissingComponent), 1u);
}

}  // namespace
