// The stub of component 129 over a fake: its table and versions, and what each routine
// reads from a parameters packet laid out by hand and writes into the reply.
#include "machine/instance_manager_stub.h"

#include "binding/binding_error.h"
#include "binding/testing/loopback.h"
#include "machine/testing/recording_site.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace InstanceManagement;
using MachineTesting::Serve;

// Keeps what the stub hands over so that a test can look at it after the routine ran. The two list
// methods note their output argument before they overwrite it, which shows the state the stub
// prepared; the three changing methods also append their names to one string, which shows their
// order and number.
class FakeInstances : public InstanceManagerMethods {
public:
    Common::Error GetIDs(InstanceIdList& ids) const override
    {
        seenIds = ids;
        ids = {stored.ID};
        return Common::Error();
    }
    Common::Error GetList(const InstanceIdList& ids, InstanceList& result) const override
    {
        seenIds = ids;
        seenResult = result;
        result = {stored};
        return Common::Error();
    }
    Common::Error Add(const Instance& item) override
    {
        calls += "Add;";
        seenItem = item;
        return Common::Error();
    }
    Common::Error Update(const Instance& item) override
    {
        calls += "Update;";
        seenItem = item;
        // The one answer that is not a success, so a test can tell that the method's own error
        // reaches the caller.
        return Common::Error(1, 0x810002);
    }
    Common::Error Remove(const Common::GUID& id) override
    {
        calls += "Remove;";
        seenId = id;
        return Common::Error();
    }

    Instance stored;
    // Mutable because the const list methods write them.
    mutable InstanceIdList seenIds;
    mutable InstanceList seenResult;
    Instance seenItem;
    Common::GUID seenId;
    std::string calls;
};

const char kId[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// The reply on one line: the indentation and line ends between elements dropped.
std::string Compact(const std::string& reply)
{
    // The flag is set from a '>' up to the next '<', and blanks and line ends met meanwhile are
    // dropped. "<ids>\r\n  <list>" becomes "<ids><list>", but "<P>a b</P>" also becomes
    // "<P>ab</P>", so compare no text here that holds blanks.
    std::string out;
    bool between = false;
    for (char c : reply) {
        if (c == '>')
            between = true;
        else if (c == '<')
            between = false;
        else if (between && (c == ' ' || c == '\r' || c == '\n'))
            continue;
        out += c;
    }
    return out;
}

std::string Packet(const std::string& method, const std::string& arguments)
{
    // The element name joins component and method: Packet("Remove", "") gives a
    // "request_InstanceManager_Remove" element with nothing in it, which stands for a request with
    // its argument missing.
    return "<XML_SERIALIZER><request_InstanceManager_" + method + ">" + arguments + "</request_InstanceManager_" +
           method + "></XML_SERIALIZER>";
}

TEST(InstanceManagerStub, TableAndVersions)
{
    FakeInstances fake;
    InstanceManagerComponentStub stub(&fake);
    // The numbers just outside the table of 1 to 5. The empty body plays no part, since the number
    // is refused before the body is used.
    for (uint32_t method : {0u, 6u}) {
        BindingTesting::RoutineAttempt a = BindingTesting::TryCreateRoutine(stub, method, {}, 2);
        EXPECT_EQ(a.code, Binding::ErrorCode::kUnknownComponentMethod) << method;
        EXPECT_EQ(a.text, "ERROR_UNKNOWN_COMPONENT_METHOD");
        EXPECT_FALSE(a.made);
    }
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    EXPECT_EQ(info.GetComponentId(), 129u);
    EXPECT_FALSE(info.IsInfrastructural());
    EXPECT_EQ(info.GetHighestVersion(), 2u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    EXPECT_EQ(BindingTesting::MethodInfoCode(info, 5), 0u);
    // The component info refuses number 6 with a code of its own, not the one the stub throws.
    EXPECT_EQ(BindingTesting::MethodInfoCode(info, 6), 0xB9000Cu);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(InstanceManagerStub, ListsGoBackInTheReply)
{
    FakeInstances fake;
    fake.stored.ID = Common::Guid::ParseOrThrow(kId);
    fake.stored.FullPath = u"p";
    InstanceManagerComponentStub stub(&fake);

    // No "ids" sent: the method starts from an empty list.
    std::string reply = Compact(Serve(stub, 1, Packet("GetIDs", ""), 2));
    EXPECT_TRUE(fake.seenIds.empty());
    EXPECT_NE(reply.find(std::string("<ids><list><item>") + kId + "</item></list></ids>"), std::string::npos)
        << reply;

    reply = Compact(
        Serve(stub, 2, Packet("GetList", std::string("<ids><list><item>") + kId + "</item></list></ids>"), 2));
    EXPECT_EQ(fake.seenIds, InstanceIdList{fake.stored.ID});
    // The output list starts empty as well; nothing of the request gets into it.
    EXPECT_TRUE(fake.seenResult.empty());
    EXPECT_NE(reply.find(std::string("<result><list><item version=\"2\"><ID>") + kId + "</ID>"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("<FullPath>p</FullPath>"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("<ids>"), std::string::npos) << "GetList's ids are only read: " << reply;
}

TEST(InstanceManagerStub, RecordArguments)
{
    FakeInstances fake;
    InstanceManagerComponentStub stub(&fake);
    // At interface version 1 an unmarked item may lack "NextBackupTime", not more.
    const std::string item = std::string("<item><ID>") + kId +
                             "</ID><Type>4294967295</Type><HostID>" + kId +
                             "</HostID><FullPath>c:\\db</FullPath><Parameters><multimap/></Parameters>"
                             "<LastBackup>-1</LastBackup><BackupStatus>2</BackupStatus></item>";
    Serve(stub, 3, Packet("Add", item), 1);
    EXPECT_EQ(fake.seenItem.ID, Common::Guid::ParseOrThrow(kId));
    // 4294967295 is the largest 32-bit value and has to arrive whole; the -1 below shows that
    // LastBackup is read as signed.
    EXPECT_EQ(fake.seenItem.Type, 0xFFFFFFFFu);
    EXPECT_EQ(fake.seenItem.FullPath, u"c:\\db");
    EXPECT_EQ(fake.seenItem.LastBackup, -1);
    EXPECT_EQ(fake.seenItem.BackupStatus, 2u);
    // The element left out of the item leaves its field at the default.
    EXPECT_EQ(fake.seenItem.NextBackupTime.Trigger, 0u);
    // At version 2 the same item does not read: the method gets a default instance.
    Serve(stub, 3, Packet("Add", item), 2);
    EXPECT_EQ(fake.seenItem, Instance());

    // An item that does not read at its version reaches Update as a default instance,
    // and the method's own result is the call's.
    fake.seenItem.FullPath = u"left";
    std::unique_ptr<Core::Routine> routine;
    const std::string update = Packet("Update", std::string("<item version=\"2\"><ID>") + kId + "</ID></item>");
    auto handler = boost::make_shared<BindingTesting::RecordingHandler>();
    // Made by hand instead of through Serve because the test needs the error that Run fills in.
    // The stub takes the handler as a weak pointer and the body as a bare one, so both locals have
    // to stay alive until Run is done.
    stub.CreateRoutine(routine, 4, reinterpret_cast<const uint8_t*>(update.data()), update.size(), 2, handler);
    Common::Error result;
    routine->Run(result);
    EXPECT_EQ(result.Code(), 0x810002u);
    // Had Update not been called, the path "left" set above would still be here; equality with a
    // default instance shows both the call and what it was given.
    EXPECT_EQ(fake.seenItem, Instance());

    Serve(stub, 5, Packet("Remove", std::string("<id>") + kId + "</id>"), 1);
    EXPECT_EQ(fake.seenId, Common::Guid::ParseOrThrow(kId));
    Serve(stub, 5, Packet("Remove", ""), 1);
    EXPECT_EQ(fake.seenId, Common::GUID());
    // Five requests, five calls: the second Add, the Update and the second Remove reached their
    // methods although their arguments did not read or were missing.
    EXPECT_EQ(fake.calls, "Add;Add;Update;Remove;Remove;");
}

}  // namespace
