// The archive manager's proxy over an access point that keeps what it is given and refuses
// it: every method hands its access point exactly the request its builder makes, once, and
// returns the access point's error unchanged, its result variables untouched.
#include "clients/archive/archive_manager.h"

#include "clients/archive/testing/requests.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>

namespace {

using namespace ArchiveManagement;
using ArchiveTesting::CanonicalPacket;
using ArchiveTesting::Parameters;
using Common::Credentials;
using FileManagement::Item;
using std::u16string;

// Keeps the parameters of each request it is given and answers with `answer`.
class RefusingAccessPoint : public Binding::AccessPoint {
public:
    void CreateJob(Common::Error& result, std::unique_ptr<Binding::Request> request,
                   std::unique_ptr<JobManagement::Job>&) override
    {
        received.push_back(request ? CanonicalPacket(Parameters(*request)) : "(none)");
        result = answer;
    }
    const Core::User& GetConnectedUser() override { return m_user; }
    uint32_t GetId() override { return 1; }
    uint32_t GetServiceKind() override { return 35; }
    void GetAddress(Binding::ConnectorAddress&) override {}
    void GetInterfaces(Common::Error&, Binding::InterfaceList&) override {}
    void GetInterfaceVersions(Common::Error&, uint32_t, uint32_t&, uint32_t&) override {}

    Common::Error answer{0x51, 0x00AD0006, "the conversation broke"};
    std::vector<std::string> received;

private:
    Core::User m_user;
};

class ArchiveManagerProxyUnit : public SerializationTesting::StateFixture {};

TEST_F(ArchiveManagerProxyUnit, EachMethodSubmitsItsBuildersRequestOnceAndReturnsTheErrorUnchanged)
{
    auto point = boost::make_shared<RefusingAccessPoint>();
    std::unique_ptr<ArchiveManager> proxy(new ArchiveManager_Proxy(point));
    const Credentials c{u"u", u"p"};
    const UriList uris{u"a", u"b"};
    UriList out{u"kept"};
    std::vector<ArchiveInfo> archives(1);
    std::vector<SliceInfo> slices(1);
    ArchiveInfo archive;
    archive.ArchiveUri = u"kept";
    u16string uri = u"kept";
    DiskManagement::Computer computer;
    computer.ID = 5;
    std::vector<Item> items(2);
    Item item;
    item.ID = u"kept";
    std::vector<UriList> subPaths{{u"kept"}};
    const Core::Optional<ArchiveSecurity> security;
    struct Row {
        std::function<void(RequestHolder&)> build;
        std::function<Common::Error(ArchiveManager&)> call;
    };
    const std::vector<Row> rows{
        {[&](RequestHolder& r) { MakeGetArchivesUriRequest(r, u"l", c, ArchiveFilter(), out); },
         [&](ArchiveManager& m) { return m.GetArchivesUri(u"l", c, ArchiveFilter(), out); }},
        {[&](RequestHolder& r) { MakeGetArchivesInfoRequest(r, uris, c, archives); },
         [&](ArchiveManager& m) { return m.GetArchivesInfo(uris, c, archives); }},
        {[&](RequestHolder& r) { MakeGetSlicesUriRequest(r, u"a", u"pw", c, SliceFilter(), out); },
         [&](ArchiveManager& m) { return m.GetSlicesUri(u"a", u"pw", c, SliceFilter(), out); }},
        {[&](RequestHolder& r) { MakeGetSlicesInfoRequest(r, uris, u"pw", c, {true}, slices); },
         [&](ArchiveManager& m) { return m.GetSlicesInfo(uris, u"pw", c, {true}, slices); }},
        {[&](RequestHolder& r) { MakeGetComputerRequest(r, u"s", u"pw", c, computer); },
         [&](ArchiveManager& m) { return m.GetComputer(u"s", u"pw", c, computer); }},
        {[&](RequestHolder& r) { MakeGetFileItemsRequest(r, u"s", u"pw", c, u"/", FileManagement::FOLDERS, items); },
         [&](ArchiveManager& m) { return m.GetFileItems(u"s", u"pw", c, u"/", FileManagement::FOLDERS, items); }},
        {[&](RequestHolder& r) { MakeCreateArchiveRequest(r, u"l", c, 2, ArchiveSettings(), uri); },
         [&](ArchiveManager& m) { return m.CreateArchive(u"l", c, 2, ArchiveSettings(), uri); }},
        {[&](RequestHolder& r) { MakeValidateRequest(r, uris, u"pw", c); },
         [&](ArchiveManager& m) { return m.Validate(uris, u"pw", c); }},
        {[&](RequestHolder& r) { MakeDeleteSlicesRequest(r, uris, u"pw", c); },
         [&](ArchiveManager& m) { return m.DeleteSlices(uris, u"pw", c); }},
        {[&](RequestHolder& r) { MakeDeleteSlicesByFilterRequest(r, u"a", u"pw", c, DeleteSliceFilter()); },
         [&](ArchiveManager& m) { return m.DeleteSlicesByFilter(u"a", u"pw", c, DeleteSliceFilter()); }},
        {[&](RequestHolder& r) { MakeDeleteArchivesRequest(r, uris, c); },
         [&](ArchiveManager& m) { return m.DeleteArchives(uris, c); }},
        {[&](RequestHolder& r) { MakeReindexArchiveRequest(r, u"a", u"pw", c, u"/p", 7); },
         [&](ArchiveManager& m) { return m.ReindexArchive(u"a", u"pw", c, u"/p", 7); }},
        {[&](RequestHolder& r) { MakeReindexLocationRequest(r, u"l", uris, u"pw", c); },
         [&](ArchiveManager& m) { return m.ReindexLocation(u"l", uris, u"pw", c); }},
        {[&](RequestHolder& r) { MakeFindArchiveRequest(r, u"l", u"n", c, archive); },
         [&](ArchiveManager& m) { return m.FindArchive(u"l", u"n", c, archive); }},
        {[&](RequestHolder& r) { MakeConsolidateRequest(r, u"a", u"pw", c, ConsolidateOptions{2}); },
         [&](ArchiveManager& m) { return m.Consolidate(u"a", u"pw", c, ConsolidateOptions{2}); }},
        {[&](RequestHolder& r) { MakeGetFileItemInfoRequest(r, u"s", u"pw", c, u"/f", {true}, item); },
         [&](ArchiveManager& m) { return m.GetFileItemInfo(u"s", u"pw", c, u"/f", {true}, item); }},
        {[&](RequestHolder& r) { MakeResolveFileItemsRequest(r, u"s", u"pw", c, uris, subPaths); },
         [&](ArchiveManager& m) { return m.ResolveFileItems(u"s", u"pw", c, uris, subPaths); }},
        {[&](RequestHolder& r) { MakeDeleteSlicesByFilter2Request(r, u"a", u"pw", c, DeleteSliceFilter2()); },
         [&](ArchiveManager& m) { return m.DeleteSlicesByFilter2(u"a", u"pw", c, DeleteSliceFilter2()); }},
        {[&](RequestHolder& r) { MakeExportRequest(r, uris, c, u"s", u"t", c, u"tp", ArchiveSettings(), uri); },
         [&](ArchiveManager& m) { return m.Export(uris, c, u"s", u"t", c, u"tp", ArchiveSettings(), uri); }},
        {[&](RequestHolder& r) { MakeCreateArchive2Request(r, u"l", c, 1, ArchiveSettings(), security, uri); },
         [&](ArchiveManager& m) { return m.CreateArchive2(u"l", c, 1, ArchiveSettings(), security, uri); }},
    };
    ASSERT_EQ(rows.size(), size_t(kMethodCount));
    for (size_t i = 0; i < rows.size(); ++i) {
        RequestHolder r;
        rows[i].build(r);
        ASSERT_TRUE(r) << i + 1;
        const std::string expected = CanonicalPacket(Parameters(*r));
        point->received.clear();
        const Common::Error result = rows[i].call(*proxy);
        EXPECT_EQ(result.Code(), 0x00AD0006u) << i + 1;
        EXPECT_EQ(Common::WideToUtf8(result.Text()), "the conversation broke") << i + 1;
        EXPECT_EQ(point->received, std::vector<std::string>{expected}) << i + 1;
    }
    EXPECT_EQ(out, UriList{u"kept"});
    EXPECT_EQ(archives, std::vector<ArchiveInfo>(1));
    EXPECT_EQ(archive.ArchiveUri, u"kept");
    EXPECT_EQ(uri, u"kept");
    EXPECT_EQ(computer.ID, 5u);
    EXPECT_EQ(items, std::vector<Item>(2));
    EXPECT_EQ(item.ID, u"kept");
    EXPECT_EQ(subPaths, std::vector<UriList>{{u"kept"}});

    // The proxy's share of the access point goes with it; the point lives on for its owner.
    EXPECT_EQ(point.use_count(), 2);
    proxy.reset();
    EXPECT_EQ(point.use_count(), 1);
}

}  // namespace
