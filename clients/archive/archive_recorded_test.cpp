// A recorded archive request kept in a task, as the clean-up task of a policy keeps it: the
// script stands in the task's record in the task store, owner-only, and is sent later
// from another thread with the arguments it was given when it was recorded.
#include "clients/archive/archive_requests.h"

#include "binding/call_packet.h"
#include "binding/properties_block.h"
#include "binding/request_script.h"
#include "binding/testing/loopback.h"
#include "clients/archive/testing/requests.h"
#include "clients/archive/testing/xml_tree.h"
#include "serialization/testing/state_fixture.h"
#include "serialization/xml/xml_packet.h"
#include "tasks/store/task_storage.h"
#include "tasks/task.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace ArchiveManagement;

// The permission bits of a path, or -1 when it is not there.
int ModeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The parameters packet of a request message as the serving side receives it.
std::vector<uint8_t> ReceivedParameters(Communication::RequestMessage& message)
{
    std::unique_ptr<Communication::RequestMessage> received = BindingTesting::Transmit(message);
    const Connectivity::Packet& body = received->GetBody();
    Binding::Detail::FormatterHeader header;
    const uint8_t* position = Binding::Detail::ReadFormatterHeader(body.Data(), body.Size(), header);
    if (!position)
        return {};
    uint64_t remaining = body.Size() - Binding::Detail::kFormatterHeaderSize;
    Core::ParametersMap properties;
    if (!Core::ReadPropertiesBlock(position, remaining, properties))
        return {};
    return std::vector<uint8_t>(position, position + remaining);
}

class RecordedArchiveRequest : public SerializationTesting::StateFixture {};

TEST_F(RecordedArchiveRequest, AStoredCleanUpScriptIsOwnerOnlyAndSendsWhatWasRecorded)
{
    // The caller's variables, changed and gone once the request is recorded.
    auto uri = std::make_unique<std::u16string>(u"smb://nas/backups/Archive(1)");
    auto password = std::make_unique<std::u16string>(u"archive pass");
    Common::Credentials credentials{u"DOMAIN\\backup", u"share pass"};
    DeleteSliceFilter2 filter;
    std::vector<BackupSetTraits> sets(3);
    const uint32_t days[] = {7, 30, 365};
    for (uint32_t i = 0; i < 3; ++i) {
        sets[i].BackupSet = i + 1;
        sets[i].SkipSliceAge.Set(TaskManagement::Period(4, days[i]));
    }
    filter.BackupSetTraitsList.Set(sets);

    TaskManagement::Task task;
    task.ID.Data1 = 0x49;
    task.Name = u"Clean up";
    {
        RequestHolder request;
        MakeDeleteSlicesByFilter2Request(request, *uri, *password, credentials, filter);
        ASSERT_TRUE(request);
        password.reset();  // the packet holds its own copy
        task.Script.reset(Binding::RequestScript::FromRequest(*request).release());
    }
    uri.reset();
    credentials.Password = u"changed";
    filter.BackupSetTraitsList.Reset();

    // The task store keeps the deployed task as one record of its object storage.
    TaskManagement::DeployedTask deployed;
    deployed.TaskObject = task;
    boost::shared_ptr<TaskManagement::MDB::TaskObjectStorage> store = TaskManagement::MDB::CreateFileTaskObjectStorage();
    store->Create(task.ID, TaskManagement::MDB::PackDeployedTask(deployed));
    const std::string folder = m_state.Path() + "/storage/TasksStorage";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string()[0] != '.')
            files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ModeOf(files[0]), 0600) << files[0];
    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_EQ(ModeOf(m_state.Path() + "/storage"), 0700);

    // Read back, and sent later from another thread.
    TaskManagement::DeployedTask stored;
    std::vector<uint8_t> record;
    ASSERT_TRUE(store->Read(task.ID, record));
    TaskManagement::MDB::UnpackDeployedTask(record, stored);
    const TaskManagement::Task& loaded = stored.TaskObject;
    ASSERT_TRUE(loaded.Script);
    std::vector<uint8_t> sent;
    uint64_t version = 0;
    uint32_t component = 0, method = 0;
    std::thread later([&] {
        std::unique_ptr<Binding::Request> request = Binding::RequestScript::ToRequest(*loaded.Script);
        if (!request)
            return;
        request->SetSelectedVersion(3);
        Communication::RequestMessage& message = request->GetMessage();
        sent = ReceivedParameters(message);
        version = message.GetInterfaceVersion();
        component = message.GetComponentId();
        method = message.GetMethodId();
    });
    later.join();
    EXPECT_EQ(component, 161u);
    EXPECT_EQ(method, 18u);
    EXPECT_EQ(version, 3u);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(ArchiveTesting::CanonicalPacket(sent),
              ArchiveTesting::CanonicalTree(ArchiveTesting::ReadGolden("delete_slices_by_filter2.xml"), false));
}

}  // namespace
