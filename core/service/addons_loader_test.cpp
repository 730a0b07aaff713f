#include "core/service/addons_loader.h"

#include "binding/addon_configuration.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "core/service/service_addons.h"
#include "core/service/service_error.h"
#include "core/service/testing/event_log.h"
#include "core/service/testing/service_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
namespace Code = Core::AddonErrorCode;

// Names every add-on it is handed.
class NameCollector : public Core::AddonHandler<Core::Addon> {
public:
    Strings names;
    void HandleAddon(Core::Addon& addon) override { names.push_back(addon.GetName()); }
};

class AddonModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("addon-modules-"));
        ::chmod(m_dir.Path().c_str(), 0755);
    }
    std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }
    void Copy(const char* built, const std::string& name)
    {
        std::filesystem::copy_file(built, Path(name), std::filesystem::copy_options::overwrite_existing);
        ::chmod(Path(name).c_str(), 0755);
    }
    void Write(const std::string& name, const std::string& text, mode_t mode = 0644)
    {
        CommonTesting::WriteFile(Path(name), text);
        ::chmod(Path(name).c_str(), mode);
    }
    std::u16string Folder() const { return Common::Utf8ToWide(m_dir.Path()); }
    // The add-ons that a loader of the folder visits; "none" for no loader.
    Strings Visit()
    {
        std::unique_ptr<Core::AddonsLoader> loader;
        Core::AddonsLoader::LoadFromConfiguration(loader, Folder());
        if (!loader)
            return {"none"};
        NameCollector names;
        loader->ForEachAddon(names);
        return names.names;
    }
    static std::string Modules(const Strings& paths)
    {
        std::string text = "<configuration><addons>";
        for (const std::string& p : paths)
            text += "<module path='" + p + "'/>";
        return text + "</addons></configuration>";
    }

    CommonTesting::TempDir m_dir;
};

TEST_F(AddonModules, OnlyFilesEndingInDotConfigAreRead)
{
    Copy(TEST_ADDON_A_PATH, "a.so");
    Copy(TEST_ADDON_B_PATH, "b.so");
    struct Case {
        const char* name;
        bool read;
    } cases[] = {
        {"x.config", true}, {"x.CONFIG", false}, {"x.config.bak", false}, {"config", false}, {".config", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Path("cfg"));
        for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
            if (e.path().extension() != ".so")
                std::filesystem::remove(e.path());
        Write(c.name, Modules({"a.so"}));
        EXPECT_EQ(Visit(), c.read ? Strings{"A"} : Strings{"none"}) << c.name;
    }
    // A folder named like a configuration file is no file.
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
        if (e.path().extension() != ".so")
            std::filesystem::remove(e.path());
    ::mkdir(Path("dir.config").c_str(), 0755);
    EXPECT_EQ(Visit(), Strings{"none"});
    // A link to a file counts as one.
    Write("real.xml", Modules({"b.so"}));
    ASSERT_EQ(::symlink(Path("real.xml").c_str(), Path("link.config").c_str()), 0);
    EXPECT_EQ(Visit(), Strings{"B"});
}

TEST_F(AddonModules, ModulesAreVisitedOnceInTheOrderOfTheirPaths)
{
    Copy(TEST_ADDON_A_PATH, "a.so");
    Copy(TEST_ADDON_B_PATH, "b.so");
    Copy(TEST_ADDON_EMPTY_PATH, "empty.so");
    Copy(TEST_ADDON_PLAIN_PATH, "plain.so");
    // The file sorting first lists B; the modules are visited by path all the same, and b.so
    // listed twice is loaded and visited once.
    Write("1.config", Modules({"b.so", "empty.so"}));
    Write("2.config", "<c><addons><addons><module path='" + Path("plain.so") +
                          "'/></addons></addons><module path='b.so'/><other><module path='a.so'/></other></c>");
    EXPECT_EQ(Visit(), (Strings{"B", "plain"}));
}

TEST_F(AddonModules, AModuleWithoutTheEntryIsSkipped)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Copy(TEST_ADDON_NO_ENTRY_PATH, "none.so");
    Copy(TEST_ADDON_A_PATH, "a.so");
    Write("x.config", Modules({"none.so", "a.so"}));
    EXPECT_EQ(Visit(), Strings{"A"});
    EXPECT_TRUE(sink->LoggedText("Failed to load addon: " + Path("none.so")));
    EXPECT_TRUE(sink->LoggedCode(Code::kNoEntry));
}

TEST_F(AddonModules, AModuleThatCannotBeLoadedStopsTheLoading)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Copy(TEST_ADDON_A_PATH, "a.so");
    Copy(TEST_ADDON_B_PATH, "b.so");
    Write("junk.so", "this is no library", 0755);
    Write("x.config", Modules({"a.so", "junk.so", "b.so"}));
    EXPECT_EQ(Visit(), Strings{"A"});
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, Code::kLoadingStopped), 1u);

    // So does a module that is not there.
    Write("x.config", Modules({"a.so", "missing.so", "b.so"}));
    EXPECT_EQ(Visit(), Strings{"A"});
    EXPECT_EQ(sink->Count(Common::Trace::kDebug, Code::kLoadingStopped), 2u);
}

TEST_F(AddonModules, AConfigurationThatIsNoDocumentStopsTheLoading)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Copy(TEST_ADDON_A_PATH, "a.so");
    Write("a.config", Modules({"a.so"}));
    Write("b.config", "<addons><module path='a.so'>");
    EXPECT_EQ(Visit(), Strings{"none"});
    EXPECT_TRUE(sink->LoggedCode(Code::kInvalidConfiguration));
}

TEST_F(AddonModules, WhatOthersMayChangeIsRefused)
{
    Copy(TEST_ADDON_A_PATH, "a.so");
    Copy(TEST_ADDON_B_PATH, "b.so");
    {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        Write("open.config", Modules({"b.so"}), 0664);
        Write("x.config", Modules({"a.so"}));
        EXPECT_EQ(Visit(), Strings{"A"});
        EXPECT_TRUE(sink->LoggedText("Failed to load addon: " + Path("open.config")));
        EXPECT_TRUE(sink->LoggedCode(Code::kUntrusted));
    }
    {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        ::chmod(Path("open.config").c_str(), 0644);
        ::chmod(Path("b.so").c_str(), 0775);
        EXPECT_EQ(Visit(), Strings{"A"});
        EXPECT_TRUE(sink->LoggedText("Failed to load addon: " + Path("b.so")));
    }
    {
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        ::chmod(Path("b.so").c_str(), 0755);
        ::chmod(m_dir.Path().c_str(), 0775);
        EXPECT_EQ(Visit(), Strings{"none"});
        EXPECT_EQ(sink->Count(Common::Trace::kError, Code::kLoader), 2u);
        ::chmod(m_dir.Path().c_str(), 0755);
    }
    EXPECT_EQ(Visit(), (Strings{"A", "B"}));
}

TEST_F(AddonModules, NothingConfiguredGivesNoLoader)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    EXPECT_EQ(Visit(), Strings{"none"});
    Write("x.config", "<configuration/>");
    EXPECT_EQ(Visit(), Strings{"none"});
    size_t empty = 0;
    for (const auto& m : sink->Messages())
        empty += m.text == u"Configuration is empty!" && m.level == 1 && m.source == 193 && m.code == Code::kLoader;
    EXPECT_EQ(empty, 2u);

    std::unique_ptr<Core::AddonsLoader> loader;
    Core::AddonsLoader::LoadFromConfiguration(loader, Folder() + u"/missing");
    EXPECT_FALSE(loader);
    EXPECT_TRUE(sink->LoggedText("OpenDirOfFile"));
}

TEST_F(AddonModules, AModuleThatAsksForABinderGetsOneOfItsOwnBeforeItsAddons)
{
    CoreTesting::ServiceFixture events;
    Copy(TEST_ADDON_BINDING_PATH, "binding.so");
    Copy(TEST_ADDON_A_PATH, "a.so");
    Write("x.config", Modules({"binding.so", "a.so"}));
    {
        std::unique_ptr<Core::AddonsLoader> loader;
        Core::AddonsLoader::LoadFromConfiguration(loader, Folder());
        ASSERT_TRUE(loader);
        NameCollector names;
        loader->ForEachAddon(names);
        EXPECT_EQ(names.names, (Strings{"A", "binding"}));
    }
    // Its add-ons end while the binder lives; the binder is gone before the module's code.
    EXPECT_EQ(events.Events(), (Strings{"InitializeBindingLib: the binder, a browser", "LoadAddons: the binder",
                                        "add-on ends: the binder", "unload: no binder"}));
}

// In-process add-ons for the handler chain.
class FakeLifeCycle : public Core::ServiceAddOnLifeCycle {
public:
    FakeLifeCycle(std::string name, Common::Error start, Common::Error stop)
        : m_name(std::move(name)), m_start(start), m_stop(stop)
    {
    }
    Common::Error Start() override
    {
        CoreTesting::RecordEvent(m_name + " start");
        return m_start;
    }
    Common::Error Stop() override
    {
        CoreTesting::RecordEvent(m_name + " stop");
        return m_stop;
    }

private:
    std::string m_name;
    Common::Error m_start, m_stop;
};

class FakeServiceAddOn : public Core::ServiceAddOn {
public:
    boost::shared_ptr<Core::ServiceAddOnLifeCycle> lifeCycle;
    boost::shared_ptr<Core::ServiceAddOnLifeCycle> CreateLifeCycle(ComponentManagement::ComponentManager&) override
    {
        return lifeCycle;
    }
};

TEST(ServiceAddOns, StartedOnesStopInTheOrderOfStarting)
{
    CoreTesting::ServiceFixture fixture;
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    Core::ComponentManager manager;
    Core::ServiceAddOnState state;
    FakeServiceAddOn a, b, failing, empty;
    a.lifeCycle = boost::make_shared<FakeLifeCycle>("A", Common::Error(), Common::Error(1, 0x4242));
    b.lifeCycle = boost::make_shared<FakeLifeCycle>("B", Common::Error(), Common::Error());
    failing.lifeCycle = boost::make_shared<FakeLifeCycle>("F", Common::Error(2, 0x4343), Common::Error());
    Core::ServiceAddOnLifeCycleExtractor extractor(manager, state.started);
    for (FakeServiceAddOn* addon : {&a, &failing, &empty, &b})
        extractor.HandleAddon(*addon);
    EXPECT_EQ(state.started.size(), 2u);
    Core::StopServiceAddons(state);
    EXPECT_TRUE(state.started.empty());
    // A second stop (the service host's destructor) stops nothing.
    Core::StopServiceAddons(state);
    EXPECT_EQ(fixture.Events(), (Strings{"A start", "F start", "B start", "A stop", "B stop"}));
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x4343), 1u);
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x4242), 1u);
}

TEST(ServiceAddOns, AnAddonWithoutTheInterfaceIsSkipped)
{
    class Plain : public Core::AddonImpl {
    public:
        std::string GetName() const override { return "plain"; }
        uint32_t GetVersion() const override { return 1; }
    };
    class Counter : public Core::AddonHandler<Core::ServiceAddOn> {
    public:
        int seen = 0;
        void HandleAddon(Core::ServiceAddOn&) override { ++seen; }
    };
    Plain plain;
    Counter counter;
    Core::AddonHandlerImpl<Core::ServiceAddOn> handler(counter);
    handler.HandleAddon(plain);
    EXPECT_EQ(counter.seen, 0);
    FakeServiceAddOn offered;
    plain.Register<Core::ServiceAddOn>(&offered);
    handler.HandleAddon(plain);
    EXPECT_EQ(counter.seen, 1);
}

}  // namespace
