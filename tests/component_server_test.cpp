// The agent's own module in the real host, in console mode on a fresh state directory: a
// client made of the lower layers asks the service manager (221) for the schema, which
// lists every component the module serves, and its logging pipe is open; SIGTERM stops the host with exit code 0.
#include "binding/service_manager.h"
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

TEST(ComponentServer, TheAgentsModuleServesItsComponentsAndStopsOnSigterm)
{
    EndToEnd::CallHost host;
    ASSERT_TRUE(host.Prepare());
    host.UseModule(EndToEnd::AgentModule());
    ASSERT_TRUE(host.Start()) << host.host.Output() << host.host.Errors();

    Common::Error why;
    std::unique_ptr<EndToEnd::CallClient> client = EndToEnd::CallClient::OverLocalPipe(why);
    ASSERT_TRUE(client) << Common::WideToUtf8(Common::ErrorLongText(why));
    std::vector<ServiceManagement::InterfaceInfo> schema;
    Common::Error e = EndToEnd::CallServiceSchema(*client, schema);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));

    // The instance manager, the event manager, the job manager, the task manager, the machine
    // manager, the file manager, the policy manager, the command-line manager, the sync slot,
    // the log view, the configuration manager, the media builder, the service-calls component,
    // the security manager, the redirect manager, the service manager and the
    // system-information collector; the protected storage is served to no one.
    const struct {
        uint32_t id, version;
    } expected[] = {{129, 2}, {132, 1}, {143, 2}, {144, 3}, {145, 3}, {146, 2}, {162, 3}, {167, 1}, {178, 1},
                    {179, 3}, {182, 3}, {192, 1}, {198, 1}, {205, 2}, {219, 2}, {221, 2}, {225, 1}};
    ASSERT_EQ(schema.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < schema.size(); ++i) {
        EXPECT_EQ(schema[i].ID, expected[i].id);
        EXPECT_EQ(schema[i].Version, expected[i].version) << schema[i].ID;
        EXPECT_EQ(schema[i].MinVersion, 1u) << schema[i].ID;
    }
    client.reset();
    // The logging pipe is open: its handler is the module's external logger.
    struct stat pipe {};
    EXPECT_EQ(::stat((host.State() + "/pipe/add_qrv_error_pipe").c_str(), &pipe), 0);
    EXPECT_TRUE(S_ISSOCK(pipe.st_mode));

    EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
    // No component plugin lies beside the module: its load failure is logged once, at
    // level 4, and the module's own components are served all the same.
    const std::string errors = host.host.Errors();
    const size_t first = errors.find("L4 error 0x00000001:");
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find("L4 error 0x00000001:", first + 1), std::string::npos) << errors;
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

}  // namespace
