// The sync site (component 178) through the real host with the sync test module, on a fresh
// state directory each: a test management server (SyncTestMaster) attaches over the local
// pipe, gets the dump and every later change, uploads cards that reach the test handler and
// the incoming-cards log, meets the binding and privilege checks, and survives the host being
// killed in the middle of uploads, downloads, changes and handling. Every wait is bounded.
#include "common/test_account.h"
#include "common/testing/files.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/testing/connect_peer.h"
#include "connectivity/testing/relay.h"
#include "connectivity/security_token.h"
#include "datasync/sync_error.h"
#include "network/ssl/client_auth.h"
#include "network/test_helpers.h"
#include "platform/token.h"
#include "tests/datasync/sync_test_master.h"
#include "tests/datasync/sync_test_objects.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DataSynchronization;
using EndToEnd::CallClient;
using SyncEndToEnd::SyncTestMaster;

const Common::GUID kMaster = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kOtherMaster = Common::Guid::ParseOrThrow("11111111-2222-3333-4444-555555555555");
const std::string kSiteKey = "HKLM\\Software\\Vornite\\PlateMarshal\\Settings\\QRVSyncSite";
const std::string kMachineKey = "HKLM\\Software\\Vornite\\PlateMarshal\\Settings\\MachineManager";

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// The test object of number n.
Common::GUID Object(uint32_t n)
{
    Common::GUID g;
    g.Data1 = 0xA0000000u + n;
    g.Data2 = 0x5005;
    return g;
}
std::string ObjectText(uint32_t n) { return Common::WideToUtf8(Common::GuidToWString(Object(n))); }

std::string PayloadOf(const Card& card)
{
    return card.Object ? std::string(card.Object->begin(), card.Object->end()) : std::string();
}

Card TestCard(StatementType verb, uint32_t n, const std::string& payload, uint32_t type = SyncEndToEnd::kCardType)
{
    return Card(verb, Object(n), type, SharedBlob(new Blob(payload.begin(), payload.end())));
}

// A card as the tests compare them: "<verb> <type> <payload>".
std::vector<std::string> Brief(const CardList& cards)
{
    std::vector<std::string> out;
    for (const Card& c : cards)
        out.push_back(std::to_string(c.Verb) + " " + std::to_string(c.ObjectType) + " " + PayloadOf(c));
    return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SyncSiteServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        Start();
    }
    void TearDown() override
    {
        m_client.reset();
        if (m_started) {
            m_process->Signal(SIGTERM);
            EXPECT_EQ(m_process->WaitForExit(), 0) << m_process->Errors();
        }
        if (m_process) {
            EXPECT_EQ(EndToEnd::SanitizerReport(m_process->Errors()), "");
        }
    }
    // A new host process on the state directory (a process object serves one run).
    void Start()
    {
        EndToEnd::HostOptions options;
        options.module = AGENT_SYNC_MODULE_PATH;
        options.stateOption = m_host.State();
        options.environment = m_environment;
        m_process.reset(new EndToEnd::HostProcess);
        ASSERT_TRUE(m_process->Start(options) && m_process->WaitForLine("QRV Bundle started."))
            << m_process->Output() << m_process->Errors();
        m_started = true;
        m_client = Client();
        ASSERT_TRUE(m_client);
        m_master.Use(m_client.get());
    }
    // SIGKILL; calls under way on other threads then fail. The acceptor that the host
    // started stops on its own once its host is gone, but only after its shutdown; it is
    // ended here at once, so that the next host's acceptor finds the port free.
    void Kill()
    {
        m_process->Signal(SIGKILL);
        m_process->WaitForExit();
        m_started = false;
        EndAcceptorOf(m_host.State());
    }
    static void EndAcceptorOf(const std::string& state)
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string command = CommonTesting::ReadFile(entry.path().string() + "/cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            if (command.find("agent-acceptor") != std::string::npos &&
                command.find("--state " + state + " ") != std::string::npos)
                ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        }
    }
    // A new host on the same state directory, with a new client.
    void Restart()
    {
        m_master.Use(nullptr);
        m_client.reset();
        Start();
    }
    void KillAndRestart()
    {
        Kill();
        Restart();
    }
    std::unique_ptr<CallClient> Client(Connectivity::SecurityTokenPtr token = nullptr)
    {
        Common::Error why;
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, std::move(token));
        EXPECT_TRUE(client) << Describe(why);
        return client;
    }

    Common::Error Change(uint32_t verb, uint32_t n, const std::string& payload,
                         std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const Common::GUID id = Object(n);
        const std::u16string text = Common::Utf8ToWide(payload);
        std::unique_ptr<Binding::Request> request =
            Binding::Detail::MakeRequest<uint32_t, const Common::GUID&, const std::u16string&>(
                SyncEndToEnd::ChangeMethod(), {verb, "verb", 0}, {id, "id", 0}, {text, "payload", 0});
        return m_client->Call(*request, limit);
    }
    AttachmentResult Attach(bool onlyWhenDetached = true)
    {
        AttachmentResult result;
        Common::Error e = m_master.StartSync(onlyWhenDetached, result);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return result;
    }
    CardList Download()
    {
        CardList cards;
        Common::Error e = m_master.BeginDownload(cards);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return cards;
    }
    void Confirm()
    {
        Common::Error e = m_master.EndDownload();
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
    }

    std::string Data(const std::string& name) const { return m_host.State() + "/Vornite/PlateMarshal/QRV/" + name; }
    // The card files of a queue folder.
    size_t QueueFiles(const std::string& queue) const
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Data(queue), ec))
            n += entry.path().extension() == ".dat";
        return n;
    }
    // Every card file of the queue parses: none was set aside as broken.
    size_t BrokenFiles(const std::string& queue) const
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Data(queue), ec))
            n += entry.path().extension() == ".broken";
        return n;
    }
    std::vector<std::string> Lines(const std::string& path) const
    {
        std::vector<std::string> lines;
        std::istringstream in(CommonTesting::ReadFile(path));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Handled() const { return Lines(m_host.State() + "/" + SyncEndToEnd::kHandledFile); }
    std::vector<std::string> LogLines() const { return Lines(Data("IncomingCardsLog/IncomingCardsLog.csv")); }

    TestShell::Result Reg(const std::string& arguments)
    {
        return TestShell::Run(std::string(AGENT_REG_TOOL) + " --state '" + m_host.State() + "' " + arguments);
    }
    std::string RegText(const std::string& key, const std::string& name)
    {
        TestShell::Result r = Reg("get '" + key + "' " + name);
        if (r.status != 0)
            return "(missing)";
        std::string text = r.output.substr(std::min<size_t>(3, r.output.size()));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    EndToEnd::CallHost m_host;
    std::map<std::string, std::string> m_environment;
    std::unique_ptr<EndToEnd::HostProcess> m_process;
    std::unique_ptr<CallClient> m_client;
    SyncTestMaster m_master{kMaster, u"127.0.0.1"};
    bool m_started = false;
};

TEST_F(SyncSiteServed, AttachmentSendsTheWholeStateOnce)
{
    // Objects made while detached are stored; their cards go nowhere.
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 1, "one").IsSuccess());
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 2, "two").IsSuccess());
    CardList cards;
    EXPECT_EQ(m_master.BeginDownload(SyncBindingInfo{kMaster, Common::GUID()}, cards).Code(), ErrorCode::kNotAttached);

    AttachmentResult result = Attach();
    EXPECT_TRUE(result.IsAttachmentPerformed);
    EXPECT_EQ(result.OwnerMaster.MasterMachineID, kMaster);
    EXPECT_EQ(result.OwnerMaster.MasterMachineName, u"127.0.0.1");
    EXPECT_EQ(Common::WideToUtf8(Common::GuidToWString(result.MachineInfo.ID)), RegText(kMachineKey, "CurrentMachineID"));
    ASSERT_EQ(result.MachineInfo.InformationalCards.size(), 1u);
    EXPECT_EQ(result.MachineInfo.InformationalCards.front().ObjectID, SyncEndToEnd::InfoObject());
    EXPECT_EQ(PayloadOf(result.MachineInfo.InformationalCards.front()), "info");
    EXPECT_EQ(RegText(kSiteKey, "SyncMasterID"), "6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(RegText(kSiteKey, "SyncMasterName"), "127.0.0.1");
    EXPECT_NE(RegText(kSiteKey, "LastConnectionTime"), "0");
    EXPECT_NE(RegText(kSiteKey, "LastConnectionTime"), "(missing)");

    // The download waits for the dump: every stored object, then nothing once confirmed.
    EXPECT_EQ(Brief(Download()), (std::vector<std::string>{"1 5 one", "1 5 two"}));
    Confirm();
    EXPECT_TRUE(Download().empty());

    // Attaching again only when detached changes nothing, for another master too.
    SyncTestMaster other(kOtherMaster, u"other");
    other.Use(m_client.get());
    AttachmentResult again;
    ASSERT_TRUE(other.StartSync(true, again).IsSuccess());
    EXPECT_FALSE(again.IsAttachmentPerformed);
    EXPECT_EQ(again.OwnerMaster.MasterMachineID, kMaster);
}

TEST_F(SyncSiteServed, EveryChangeIsSentOnceConsolidated)
{
    Attach();
    Download();
    Confirm();
    // Created and changed before a download: one creation with the last payload.
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 1, "first").IsSuccess());
    ASSERT_TRUE(Change(SyncEndToEnd::kAssign, 1, "last").IsSuccess());
    // Created and deleted before a download: nothing.
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 2, "short-lived").IsSuccess());
    ASSERT_TRUE(Change(SyncEndToEnd::kDelete, 2, "").IsSuccess());
    // Created, downloaded, changed: the creation, then an assignment.
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 3, "three").IsSuccess());
    EXPECT_EQ(Brief(Download()), (std::vector<std::string>{"1 5 last", "1 5 three"}));
    Confirm();
    ASSERT_TRUE(Change(SyncEndToEnd::kAssign, 3, "three again").IsSuccess());
    // A task card through the task store's channel.
    ASSERT_TRUE(Change(SyncEndToEnd::kTaskCard, 9, "task").IsSuccess());
    CardList cards = Download();
    EXPECT_EQ(Brief(cards), (std::vector<std::string>{"2 5 three again", "2 2 task"}));
    if (cards.size() == 2) {
        EXPECT_EQ(cards.front().ObjectID, Object(3));
        EXPECT_EQ(cards.back().ObjectID, Object(9));
    }
    Confirm();
    // A change of an object that is not stored is refused; nothing is sent.
    EXPECT_TRUE(Change(SyncEndToEnd::kAssign, 2, "gone").IsFailure());
    EXPECT_TRUE(Download().empty());
}

TEST_F(SyncSiteServed, UploadedCardsReachTheirHandlerOrFailedCards)
{
    Attach();
    Common::Error e = m_master.Upload({TestCard(PERFORM_CREATE, 1, "a"), TestCard(PERFORM_CREATE, 2, "refuse"),
                                       TestCard(PERFORM_CREATE, 3, "no handler", 3), TestCard(PERFORM_ASSIGN, 4, "b")});
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    ASSERT_TRUE(WaitUntil([&] { return Handled().size() >= 3 && QueueFiles("Inbox") == 0; }));
    EXPECT_EQ(Handled(), (std::vector<std::string>{"H " + ObjectText(1) + " 1 a", "H " + ObjectText(2) + " 1 refuse",
                                                   "H " + ObjectText(4) + " 2 b"}));
    // The log has a line for each card that reached a handler, with its outcome.
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 3u);
    const char* outcomes[] = {"S\r", "F\r", "S\r"};
    const uint32_t objects[] = {1, 2, 4};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].rfind(ObjectText(objects[i]) + ", 5(LOC), ", 0), 0u) << log[i];
        EXPECT_EQ(log[i].substr(log[i].size() - 2), outcomes[i]) << log[i];
    }
    EXPECT_EQ(QueueFiles("FailedCards"), 2u) << "the refused card and the card without a handler";
    ASSERT_TRUE(WaitUntil([&] {
        const std::string errors = m_process->Errors() + m_process->Output();
        return errors.find("b20007") != std::string::npos || errors.find("B20007") != std::string::npos;
    }, std::chrono::seconds(5))) << m_process->Errors();
}

TEST_F(SyncSiteServed, TheBindingMustNameThisMasterAndThisMachine)
{
    Attach();
    Common::GUID otherSlot = m_master.Slot();
    otherSlot.Data4[7] ^= 1;
    const struct {
        const char* what;
        SyncBindingInfo binding;
        uint32_t code;
    } rows[] = {
        {"another master", {kOtherMaster, m_master.Slot()}, ErrorCode::kOtherMaster},
        {"another slot", {kMaster, otherSlot}, ErrorCode::kOtherSlot},
    };
    for (const auto& r : rows) {
        CardList cards;
        EXPECT_EQ(m_master.Upload(r.binding, {TestCard(PERFORM_CREATE, 1, "x")}).Code(), r.code) << r.what;
        EXPECT_EQ(m_master.BeginDownload(r.binding, cards).Code(), r.code) << r.what;
        EXPECT_EQ(m_master.EndDownload(r.binding).Code(), r.code) << r.what;
        EXPECT_EQ(m_master.StopSync(r.binding).Code(), r.code) << r.what;
    }
    EXPECT_EQ(QueueFiles("Inbox") + Handled().size(), 0u) << "nothing was taken";

    // The master leaves; then every call is refused as detached.
    Common::Error e = m_master.StopSync();
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(RegText(kSiteKey, "SyncMasterID"), "00000000-0000-0000-0000-000000000000");
    CardList cards;
    EXPECT_EQ(m_master.Upload({TestCard(PERFORM_CREATE, 1, "x")}).Code(), ErrorCode::kNotAttached);
    EXPECT_EQ(m_master.BeginDownload(cards).Code(), ErrorCode::kNotAttached);
    EXPECT_EQ(m_master.EndDownload().Code(), ErrorCode::kNotAttached);
    EXPECT_EQ(m_master.StopSync().Code(), ErrorCode::kNotAttached);
}

TEST_F(SyncSiteServed, AnUnprivilegedCallerIsRefusedEverywhere)
{
    if (::geteuid() != 0) {
        std::cout << "not root: no test user\n";
        return;
    }
    Attach();
    TestSupport::TestAccount account("sync");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    std::unique_ptr<CallClient> user =
        Client(Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid))));
    ASSERT_TRUE(user);
    SyncTestMaster intruder(kOtherMaster, u"intruder");
    intruder.Use(user.get());
    intruder.SetSlot(m_master.Slot());
    AttachmentResult result;
    CardList cards;
    EXPECT_EQ(intruder.StartSync(false, result).Code(), ErrorCode::kNotPrivileged);
    EXPECT_EQ(m_master.Slot(), intruder.Slot());
    SyncTestMaster impostor(kMaster, u"impostor");
    impostor.Use(user.get());
    impostor.SetSlot(m_master.Slot());
    EXPECT_EQ(impostor.Upload({TestCard(PERFORM_CREATE, 1, "x")}).Code(), ErrorCode::kNotPrivileged);
    EXPECT_EQ(impostor.BeginDownload(cards).Code(), ErrorCode::kNotPrivileged);
    EXPECT_EQ(impostor.EndDownload().Code(), ErrorCode::kNotPrivileged);
    EXPECT_EQ(impostor.StopSync().Code(), ErrorCode::kNotPrivileged);
    EXPECT_TRUE(cards.empty());
    EXPECT_EQ(RegText(kSiteKey, "SyncMasterID"), "6B29FC40-CA47-1067-B31D-00DD010662DA");
}

// (a) Killed during an Upload of 50 cards (25 objects, a creation and a change each): the
// master repeats the call; every card is handled or merged into a later one, and the last
// card handled of each object is its last card.
TEST_F(SyncSiteServed, AnUploadCutShortIsRepeated)
{
    Attach();
    CardList cards;
    for (uint32_t n = 1; n <= 25; ++n)
        cards.push_back(TestCard(PERFORM_CREATE, n, "c" + std::to_string(n)));
    for (uint32_t n = 1; n <= 25; ++n)
        cards.push_back(TestCard(PERFORM_ASSIGN, n, "a" + std::to_string(n)));
    // Cut short by the kill, the call is not told so: it waits out a short limit.
    SyncTestMaster cutShort(m_master);
    cutShort.SetLimit(std::chrono::seconds(3));
    std::thread upload([&] { cutShort.Upload(cards); });
    WaitUntil([&] { return QueueFiles("Inbox") + Handled().size() >= 5; });
    Kill();
    upload.join();
    Restart();
    EXPECT_EQ(BrokenFiles("Inbox"), 0u);
    Common::Error e = m_master.Upload(cards);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    ASSERT_TRUE(WaitUntil([&] { return QueueFiles("Inbox") == 0; }));

    std::map<std::string, std::string> last;
    std::map<std::string, bool> seen;
    for (const std::string& line : Handled()) {
        std::istringstream in(line);
        std::string kind, id, third, fourth;
        in >> kind >> id >> third >> fourth;
        if (kind == "H") {
            last[id] = fourth;
            seen[fourth] = true;
        } else {
            seen[third] = seen[fourth] = true;
        }
    }
    for (uint32_t n = 1; n <= 25; ++n) {
        EXPECT_EQ(last[ObjectText(n)], "a" + std::to_string(n)) << n;
        EXPECT_TRUE(seen["c" + std::to_string(n)]) << n;
    }
}

// (b) Killed between BeginDownload and EndDownload: the same cards come again; once
// confirmed, never again.
TEST_F(SyncSiteServed, AnUnconfirmedDownloadComesAgainAfterACrash)
{
    Attach();
    Download();
    Confirm();
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 1, "one").IsSuccess());
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 2, "two").IsSuccess());
    const std::vector<std::string> first = Brief(Download());
    EXPECT_EQ(first, (std::vector<std::string>{"1 5 one", "1 5 two"}));
    KillAndRestart();
    EXPECT_EQ(BrokenFiles("Outbox"), 0u);
    EXPECT_EQ(Brief(Download()), first);
    Confirm();
    KillAndRestart();
    EXPECT_TRUE(Download().empty());
}

// (c) Killed during a burst of changes: every change whose call returned is in the next
// download.
TEST_F(SyncSiteServed, EveryReturnedChangeSurvivesACrash)
{
    Attach();
    Download();
    Confirm();
    std::atomic<uint32_t> returned{0};
    std::thread burst([&] {
        for (uint32_t n = 1; n <= 200; ++n) {
            if (Change(SyncEndToEnd::kCreate, n, "burst " + std::to_string(n), std::chrono::seconds(3)).IsFailure())
                return;
            returned = n;
        }
    });
    WaitUntil([&] { return returned >= 10; });
    Kill();
    burst.join();
    Restart();
    EXPECT_EQ(BrokenFiles("Outbox"), 0u);
    const std::vector<std::string> cards = Brief(Download());
    ASSERT_GE(cards.size(), static_cast<size_t>(returned.load()));
    for (uint32_t n = 1; n <= returned; ++n)
        EXPECT_EQ(cards[n - 1], "1 5 burst " + std::to_string(n)) << n;
}

// (d) Killed inside a handler: the card is handed to it again after the restart, and only
// that card.
TEST_F(SyncSiteServed, ACardInHandWhenKilledIsHandledAgain)
{
    Attach();
    ASSERT_TRUE(m_master.Upload({TestCard(PERFORM_CREATE, 1, "before"), TestCard(PERFORM_CREATE, 2, "hang-once"),
                                 TestCard(PERFORM_CREATE, 3, "after")})
                    .IsSuccess());
    ASSERT_TRUE(WaitUntil([&] { return Handled().size() >= 2; }));
    Kill();
    EXPECT_EQ(QueueFiles("Inbox"), 2u) << "the card in hand and the one after it";
    Restart();
    ASSERT_TRUE(WaitUntil([&] { return QueueFiles("Inbox") == 0 && Handled().size() >= 4; }));
    EXPECT_EQ(Handled(), (std::vector<std::string>{"H " + ObjectText(1) + " 1 before", "H " + ObjectText(2) + " 1 hang-once",
                                                   "H " + ObjectText(2) + " 1 hang-once",
                                                   "H " + ObjectText(3) + " 1 after"}));
    EXPECT_EQ(BrokenFiles("Inbox"), 0u);
}

// The same master again takes everything anew; StopSync leaves it and forgets its cards.
TEST_F(SyncSiteServed, TheSameMasterAgainRerunsTheDumpAndStopSyncDetaches)
{
    Attach();
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 1, "one").IsSuccess());
    SyncTestMaster renamed(kMaster, u"renamed");
    renamed.Use(m_client.get());
    AttachmentResult result;
    ASSERT_TRUE(renamed.StartSync(false, result).IsSuccess());
    EXPECT_TRUE(result.IsAttachmentPerformed);
    EXPECT_EQ(RegText(kSiteKey, "SyncMasterName"), "127.0.0.1") << "the name is kept";
    EXPECT_EQ(Brief(Download()), std::vector<std::string>{"1 5 one"}) << "the dump alone, once";

    ASSERT_TRUE(Change(SyncEndToEnd::kAssign, 1, "pending").IsSuccess());
    Common::Error e = m_master.StopSync();
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(RegText(kSiteKey, "SyncMasterName"), "");
    EXPECT_EQ(QueueFiles("Outbox"), 0u);
    ASSERT_TRUE(Change(SyncEndToEnd::kAssign, 1, "detached").IsSuccess());
    EXPECT_EQ(QueueFiles("Outbox"), 0u) << "a detached machine queues nothing";
}

// Once over TCP: the master logs on by password through the acceptor (pam_matrix), attaches
// and fetches the dump on a channel of the remote connector.
class SyncSiteOverTcp : public SyncSiteServed {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ConnectTesting::Certificates::Get().ok);
        ASSERT_TRUE(m_host.Prepare());
        m_environment = NetworkTest::PamWrapperService(m_host.State(), EndToEnd::UserName(::geteuid()) + ":secret:agent\n");
        ASSERT_FALSE(m_environment.empty()) << "pam_wrapper's pam_matrix.so is missing";
        Start();
        ASSERT_TRUE(m_host.WaitForAcceptor()) << "nothing listens on the agent's port\n" << m_host.host.Errors();
    }
};

TEST_F(SyncSiteOverTcp, AMasterAttachesAndDownloadsOverTcp)
{
    ASSERT_TRUE(Change(SyncEndToEnd::kCreate, 1, "over tcp").IsSuccess());
    ConnectTesting::TrustTestRoot trust;
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.1");
    Connectivity::ComputerDataPtr computer = ConnectTesting::AgentComputer(relay.Address(), 0x24 | 0x18);
    computer->userName = Common::Utf8ToWide(EndToEnd::UserName(::geteuid()));
    computer->password = u"secret";
    computer->options.ClientEncryption = 1;
    Common::Error e;
    std::unique_ptr<Network::StreamSocket> stream =
        ConnectTesting::OpenAgentService(computer, e, Network::GetDefaultClientAuthHandler());
    ASSERT_TRUE(stream) << Describe(e);
    Common::Error why;
    std::unique_ptr<CallClient> remote = CallClient::OverChannel(why, std::move(stream));
    ASSERT_TRUE(remote) << Describe(why);

    SyncTestMaster master(kMaster, u"127.0.0.1");
    master.Use(remote.get());
    AttachmentResult result;
    e = master.StartSync(true, result);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_TRUE(result.IsAttachmentPerformed);
    CardList cards;
    e = master.BeginDownload(cards);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(Brief(cards), std::vector<std::string>{"1 5 over tcp"});
    ASSERT_TRUE(master.EndDownload().IsSuccess());
    remote.reset();
}

}  // namespace
