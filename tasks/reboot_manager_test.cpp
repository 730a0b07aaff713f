#include "tasks/reboot_manager.h"

#include "common/testing/test_catalogue.h"
#include "core/service/component_manager.h"
#include "tasks/testing/recording_reboot_manager.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A component 207 that offers no reboot manager.
class OtherComponent : public ComponentManagement::Component {
public:
    uint32_t GetNumber() const override { return RebootManagement::kRebootManagerId; }
    std::string GetName() const override { return "Other"; }
    uint64_t GetInterfaceVersion() const override { return 1; }
};

TEST(RebootManager, IsFoundAsComponent207)
{
    Core::ComponentManager none;
    EXPECT_EQ(RebootManagement::FindRebootManager(none), nullptr);

    Core::ComponentManager other;
    other.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(new OtherComponent));
    EXPECT_EQ(RebootManagement::FindRebootManager(other), nullptr);

    Core::ComponentManager manager;
    auto* reboot = new TasksTesting::RecordingRebootManager;
    manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(reboot));
    EXPECT_EQ(RebootManagement::FindRebootManager(manager), static_cast<RebootManagement::RebootManager*>(reboot));
}

TEST(RebootManager, AbsenceIsItsOwnError)
{
    Common::Error e = TaskManagement::NoRebootManager(0x42);
    EXPECT_EQ(e.Code(), 0x900004u);
    EXPECT_EQ(e.Site(), 0x42u);
    EXPECT_EQ(e.Text(), u"Диспетчер перезагрузки не найден.");
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{2312, u"no reboot manager"}}).IsSuccess());
    EXPECT_EQ(TaskManagement::NoRebootManager(0x42).Text(), u"no reboot manager");
}

}  // namespace
