// The module's start-up makes the network browser the connection layer's.
#include "files/install.h"

#include "common/testing/temp_dir.h"
#include "connectivity/computer_browser.h"
#include "files/network/computer_browser.h"

#include <gtest/gtest.h>

namespace {

TEST(FilesInstall, TheProcessHasOneNetworkBrowser)
{
    CommonTesting::StateDir state("files-install-");
    ASSERT_TRUE(state.Made());
    Connectivity::ComputerBrowserFactory before = Connectivity::SetComputerBrowserFactory({});
    FileManagement::Install();
    boost::shared_ptr<Connectivity::ComputerBrowser> one = Connectivity::CreateComputerBrowser();
    boost::shared_ptr<Connectivity::ComputerBrowser> two = Connectivity::CreateComputerBrowser();
    ASSERT_TRUE(one);
    EXPECT_EQ(one, two);
    EXPECT_TRUE(boost::dynamic_pointer_cast<FileManagement::ComputerBrowser>(one));
    // Settings of the caller's own give a browser of its own.
    Network::ComputerBrowserConfig settings;
    boost::shared_ptr<Connectivity::ComputerBrowser> own = Connectivity::CreateComputerBrowser(settings);
    ASSERT_TRUE(own);
    EXPECT_NE(own, one);
    EXPECT_TRUE(boost::dynamic_pointer_cast<FileManagement::ComputerBrowser>(own));
    EXPECT_EQ(Connectivity::CreateComputerBrowser(), one);
    Connectivity::SetComputerBrowserFactory(before);
}

}  // namespace
