// The disk manager's "Perform" sent through the real host to the outside components' test
// disk manager (149): a successful reply carries the task view back after its result, and
// the client reads it in that form. A null or whole view lets the call succeed, with the
// caller's view as it was; a reply without the view, or with one that misses a field its
// version requires, fails the call; a failed result is the call's, its view unread.
#include "clients/archive/testing/requests.h"
#include "clients/disk/disk_manager.h"
#include "clients/disk/view.h"
#include "tests/harness/outside_host.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The "task" of a reply fixture: the pointer form around `value` (none: a null view).
std::string TaskOut(const std::string& value)
{
    const std::string mark = value.empty() ? "0" : "1";
    return "<fixture><out><task><shared_ptr><raw_ptr><ptr_mark>" + mark + "</ptr_mark>" + value +
           "</raw_ptr></shared_ptr></task></out></fixture>";
}

// A view of every field as the client itself writes one: its "ptr_value" element.
std::string WholeView()
{
    auto view = boost::make_shared<DiskManagement::View>();
    view->Script = "done";
    view->LoginCredentials.UserName = u"u";
    std::unique_ptr<Binding::Request> request = DiskManagement::MakePerformRequest(view);
    const std::vector<uint8_t> bytes = ArchiveTesting::Parameters(*request);
    const std::string packet(bytes.begin(), bytes.end());
    const size_t from = packet.find("<ptr_value");
    const std::string end = "</ptr_value>";
    const size_t to = packet.rfind(end);
    return from == std::string::npos || to == std::string::npos ? std::string()
                                                                : packet.substr(from, to + end.size() - from);
}

class DiskManagerReply : public EndToEnd::OutsideHostTest {
protected:
    // Sends "Perform" over a view of the caller's; its result. The caller's view must come
    // back unchanged.
    Common::Error Perform()
    {
        auto view = boost::make_shared<DiskManagement::View>();
        view->Script = "asked";
        std::unique_ptr<Binding::Request> request = DiskManagement::MakePerformRequest(view);
        request->SetSelectedVersion(3);
        const Common::Error result = Send(request);
        EXPECT_EQ(view->Script, "asked");
        return result;
    }
};

TEST_F(DiskManagerReply, TheViewOfASuccessfulReplyIsReadInItsForm)
{
    struct Case {
        const char* what;
        std::string fixture;  // empty: none, success without out-arguments
        bool succeeds;
    } cases[] = {
        {"a null view", TaskOut(""), true},
        {"a whole view", TaskOut(WholeView()), true},
        {"a view without the fields after its script",
         TaskOut("<ptr_value version=\"3\"><Script>done</Script></ptr_value>"), false},
        {"no view at all", "", false},
    };
    for (const Case& c : cases) {
        if (!c.fixture.empty())
            Fixture(149, 10, c.fixture);
        else
            std::remove((m_host.State() + "/" + ::OutsideComponents::kFixtureFolder + "/149/10.xml").c_str());
        const Common::Error result = Perform();
        EXPECT_EQ(result.IsSuccess(), c.succeeds) << c.what << ": " << EndToEnd::ErrorMessage(result);
    }
    EXPECT_EQ(CallsOf(149, 10).size(), 4u) << "every call reached the disk manager";
}

TEST_F(DiskManagerReply, AFailedResultIsTheCallsAndItsViewIsNotRead)
{
    Fixture(149, 10,
            "<fixture><result code=\"0x00950005\" text=\"no space\"/><out><task><shared_ptr><raw_ptr>"
            "<ptr_mark>1</ptr_mark><ptr_value version=\"3\"><Script>x</Script></ptr_value>"
            "</raw_ptr></shared_ptr></task></out></fixture>");
    EXPECT_EQ(Perform().Code(), 0x00950005u);
}

}  // namespace
