#include "core/service/component_manager.h"

#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "core/service/service_error.h"
#include "core/service/testing/test_component.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Core::ComponentManager;
using CoreTesting::TestComponent;

// A component whose steps do what the test says, and that records what ran.
class Scripted : public TestComponent {
public:
    Scripted(uint32_t number, std::vector<std::string>& log) : TestComponent(number), m_log(log) {}
    std::function<void()> onInit, onDeinit;
    void Initialize(ComponentManagement::ComponentManager*) override
    {
        m_log.push_back("init " + std::to_string(GetNumber()));
        if (onInit)
            onInit();
    }
    void PostInitialize() override { m_log.push_back("post-init " + std::to_string(GetNumber())); }
    void Deinitialize() override
    {
        m_log.push_back("deinit " + std::to_string(GetNumber()));
        if (onDeinit)
            onDeinit();
    }

private:
    std::vector<std::string>& m_log;
};

class Walker : public ComponentManagement::ComponentWalker {
public:
    std::vector<uint32_t> seen;
    void Visit(ComponentManagement::Component& c) override { seen.push_back(c.GetNumber()); }
};

void Register(ComponentManager& m, uint32_t number)
{
    m.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(new TestComponent(number)));
}

TEST(ComponentManager, EdgeCasesOfRegistrationAndRequirements)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> registered;
        std::vector<std::pair<uint32_t, uint32_t>> requires;
        std::vector<uint32_t> walk;
    } cases[] = {
        {"independent components in ascending number", {9, 3, 5}, {}, {3, 5, 9}},
        {"3 requires 9", {3, 5, 9}, {{3, 9}}, {9, 3, 5}},
        {"a requirement given twice counts once", {3, 5, 9}, {{3, 9}, {3, 9}}, {9, 3, 5}},
        {"two that require each other are each visited once", {3, 5, 9}, {{3, 9}, {9, 3}}, {9, 3, 5}},
        {"a chain", {1, 2, 3}, {{1, 2}, {2, 3}}, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        ComponentManager m;
        for (uint32_t n : c.registered)
            Register(m, n);
        for (const auto& r : c.requires)
            m.RequireComponent(r.first, r.second);
        Walker w;
        m.ForEachComponent(w);
        EXPECT_EQ(w.seen, c.walk) << c.what;
    }
}

TEST(ComponentManager, TheFirstComponentOfANumberStays)
{
    std::vector<std::string> log;
    ComponentManager m;
    auto* first = new Scripted(5, log);
    m.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(first));
    m.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(new Scripted(5, log)));
    EXPECT_EQ(m.GetComponent(5), first);
    EXPECT_EQ(m.GetComponent(6), nullptr);
    EXPECT_EQ(m.GetComponentNumbers(), std::vector<uint32_t>{5});
    m.InitializeComponents();
    EXPECT_EQ(log, std::vector<std::string>{"init 5"});
}

TEST(ComponentManager, AMissingNumberIsRefusedWith0xB90008)
{
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{559, u"Ошибка: компонент не найден."}}).IsSuccess());
    ComponentManager m;
    Register(m, 3);
    struct Case {
        uint32_t requiring, required, named;
    } cases[] = {
        {5, 7, 7},  // the required number is looked at first
        {3, 7, 7},
        {5, 3, 5},
    };
    for (const Case& c : cases) {
        try {
            m.RequireComponent(c.requiring, c.required);
            ADD_FAILURE() << c.requiring << " " << c.required;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Core::ServiceErrorCode::kComponentNotFound);
            EXPECT_EQ(e.Text(), u"Ошибка: компонент не найден.");
            int64_t named = 0;
            EXPECT_TRUE(e.GetIntParameter("component", named));
            EXPECT_EQ(named, c.named);
        }
    }
    Walker w;
    m.ForEachComponent(w);
    EXPECT_EQ(w.seen, std::vector<uint32_t>{3});
}

TEST(ComponentManager, AFailedInitialisationLeavesTheRestUninitialised)
{
    std::vector<std::string> log;
    ComponentManager m;
    for (uint32_t n : {1, 2, 3}) {
        auto* c = new Scripted(n, log);
        if (n == 2)
            c->onInit = [] { throw std::runtime_error("no"); };
        m.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(c));
    }
    EXPECT_THROW(m.InitializeComponents(), std::runtime_error);
    m.DeinitializeComponents(true);
    EXPECT_EQ(log, (std::vector<std::string>{"init 1", "init 2", "deinit 1"}));
}

TEST(ComponentManager, DeinitialisationFailuresAreLoggedWhenVerbose)
{
    for (bool verbose : {true, false}) {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        std::vector<std::string> log;
        ComponentManager m;
        for (uint32_t n : {12, 185, 200}) {
            auto* c = new Scripted(n, log);
            if (n == 12)
                c->onDeinit = [] { throw std::runtime_error("bad_alloc \xE9"); };
            if (n == 185)
                c->onDeinit = [] { throw Common::Error(7, 0x1234, "inner"); };
            m.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(c));
        }
        m.InitializeComponents();
        m.PostInitializeComponents();
        m.DeinitializeComponents(verbose);
        EXPECT_EQ(log, (std::vector<std::string>{"init 12", "init 185", "init 200", "post-init 12", "post-init 185",
                                                 "post-init 200", "deinit 12", "deinit 185", "deinit 200"}));
        auto errors = sink->Errors();
        if (!verbose) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].level, Common::Trace::kWarning);
        EXPECT_EQ(errors[1].level, Common::Trace::kWarning);
        EXPECT_EQ(errors[0].error.Code(), Core::ServiceErrorCode::kComponentDeinitialize);
        // The narrow text is widened byte by byte.
        EXPECT_EQ(errors[0].error.Text(),
                  u"Error in component 12 during server components deinitialize: bad_alloc \u00E9.");
        EXPECT_EQ(errors[1].error.Text(), u"Error in component 185 during server components deinitialize.");
        EXPECT_EQ(errors[1].error.Reason().Code(), 0x1234u);
    }
}

TEST(ComponentManager, AnUnknownFailureLeavesTheDeinitialisationLoop)
{
    std::vector<std::string> log;
    ComponentManager m;
    for (uint32_t n : {1, 2}) {
        auto* c = new Scripted(n, log);
        if (n == 1)
            c->onDeinit = [] { throw 42; };
        m.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(c));
    }
    m.InitializeComponents();
    EXPECT_THROW(m.DeinitializeComponents(true), int);
    EXPECT_EQ(log, (std::vector<std::string>{"init 1", "init 2", "deinit 1"}));
}

}  // namespace
