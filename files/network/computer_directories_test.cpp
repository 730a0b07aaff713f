// The computer tree: the root and its listing, the directory of one computer, entries by
// name, the credentials request and the open-computer hook.
#include "files/network/computer_directories.h"
#include "files/network/testing/browse_test_helpers.h"

#include "fs/file_system.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using BrowseTesting::Answer;
using BrowseTesting::Deliver;
using FileManagement::ComputerBrowser;
using FileManagement::ComputerBrowserPrivateData;
using FileManagement::ComputerDataPtr;
using FileManagement::ComputerSubdir;

uint32_t CodeOf(const file_object& o) { return o.GetErrorState().Code(); }

class ComputerTree : public ::testing::Test {
protected:
    ComputerTree() : m_root(BrowseTesting::NoSockets(4000)) {}
    void Found(const std::u16string& name, uint32_t identity, const char* address)
    {
        Deliver(*m_root.Data(), Answer(name, identity), Network::ParseNumericAddress(address, 4000));
    }
    std::unique_ptr<i_dir> OpenComputerAt(const char* address)
    {
        auto id = m_root.LookupComputerByAddress(Network::ParseNumericAddress(address));
        if (!id)
            return nullptr;
        return m_root.OpenDirById(id.get());
    }
    ComputerBrowser m_root;
};

TEST_F(ComputerTree, DotAndDotDot)
{
    Found(u"PC1", 1, "10.0.0.1");
    i_dir::dir_ptr again = m_root.OpenDir(u".");
    ASSERT_TRUE(again);
    EXPECT_EQ(m_root.Relation(*again), 0);
    EXPECT_FALSE(dynamic_cast<ComputerSubdir*>(again.get()));
    EXPECT_FALSE(m_root.OpenDir(u"PC1")) << "computers are opened by identifier";
    EXPECT_EQ(CodeOf(m_root), 0x4000eu);
    EXPECT_FALSE(m_root.OpenDir(u".."));
    EXPECT_EQ(CodeOf(m_root), 0x4000eu);

    std::unique_ptr<i_dir> computer = OpenComputerAt("10.0.0.1");
    ASSERT_TRUE(computer);
    EXPECT_FALSE(m_root.HasError()) << "success after the failure";
    i_dir::dir_ptr up = computer->OpenDir(u"..");
    ASSERT_TRUE(up);
    EXPECT_FALSE(dynamic_cast<ComputerSubdir*>(up.get()));
    EXPECT_EQ(up->Relation(*computer), 1);
    i_dir::dir_ptr self = computer->OpenDir(u".");
    ASSERT_TRUE(self);
    EXPECT_EQ(computer->Relation(*self), 0);
    EXPECT_EQ(std::u16string(self->GetName()), u"PC1");
    EXPECT_FALSE(computer->OpenDir(u"share"));
    EXPECT_EQ(CodeOf(*computer), 0x4000eu);
    const char16_t* path = u"a\\b";
    i_dir::dir_ptr holder = m_root.OpenContainingDir(path);
    ASSERT_TRUE(holder);
    EXPECT_EQ(std::u16string(path), u"a\\b") << "the path is left whole";
}

TEST_F(ComputerTree, TheRootListsComputersWithAnAddress)
{
    Found(u"B", 1, "10.0.0.2");
    Found(u"A", 1, "10.0.0.1");
    Found(u"A", 2, "10.0.0.3");
    Found(u"C", 1, "10.0.0.4");
    // "B" answers from C's address: C is left without one.
    Found(u"B", 1, "10.0.0.4");

    i_dir::iterator_ptr list = m_root.List();
    ASSERT_TRUE(list);
    std::vector<std::u16string> names;
    std::vector<std::unique_ptr<file_identifier>> ids;
    for (bool more = !list->HasError(); more; more = list->Next()) {
        EXPECT_EQ(list->GetType(), FILE_NET_HOST);
        EXPECT_EQ(list->GetSubdirExistence(), SUBDIR_ABSENT);
        names.push_back(list->GetName());
        ids.push_back(list->GetId());
        ASSERT_TRUE(ids.back());
        // Each entry opens as its computer.
        i_dir::dir_ptr opened = m_root.OpenDirAt(list.get());
        ASSERT_TRUE(opened);
        EXPECT_EQ(std::u16string(opened->GetName()), names.back());
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"A", u"B"}));
    EXPECT_EQ(CodeOf(*list), 0x40002u);
    EXPECT_FALSE(list->GetName());
    EXPECT_FALSE(list->GetId());
    EXPECT_FALSE(m_root.OpenDirAt(list.get())) << "an iterator at its end";
    EXPECT_EQ(CodeOf(m_root), 0x40007u);

    // Identifiers order by name, then identity number; a null one first.
    EXPECT_LT(m_root.CompareIds(ids[0].get(), ids[1].get()), 0);
    EXPECT_GT(m_root.CompareIds(ids[2].get(), ids[1].get()), 0);
    EXPECT_EQ(m_root.CompareIds(ids[2].get(), ids[2].get()), 0);
    EXPECT_LT(m_root.CompareIds(nullptr, ids[0].get()), 0);
    EXPECT_GT(m_root.CompareIds(ids[0].get(), nullptr), 0);
    EXPECT_EQ(m_root.CompareIds(nullptr, nullptr), 0);
}

TEST_F(ComputerTree, AListingOfNothingIsAtItsEnd)
{
    i_dir::iterator_ptr list = m_root.List();
    ASSERT_TRUE(list);
    EXPECT_EQ(CodeOf(*list), 0x40002u);
    EXPECT_FALSE(list->GetName());
    EXPECT_FALSE(list->GetId());
    EXPECT_FALSE(list->Next());
}

TEST_F(ComputerTree, EntriesByName)
{
    Found(u"PC1", 1, "10.0.0.1");
    struct Case {
        const char* what;
        std::u16string name;
        bool found;
    };
    const Case cases[] = {
        {"the address of a computer that answered", u"10.0.0.1", true},
        {"a name that is not ASCII", u"10.0.0.1\u00e9", false},
        {"a name that does not resolve", u"no-such-computer.invalid", false},
        {"the address of a computer that never answered", u"10.0.0.9", false},
        {"an empty name", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        i_dir::iterator_ptr entry = m_root.Stat(c.name);
        EXPECT_EQ(entry != nullptr, c.found);
        if (!entry) {
            EXPECT_EQ(CodeOf(m_root), 0x40011u);
            continue;
        }
        EXPECT_EQ(std::u16string(entry->GetName()), u"PC1");
        EXPECT_EQ(entry->GetType(), FILE_NET_HOST);
        EXPECT_FALSE(entry->Next());
        EXPECT_EQ(CodeOf(*entry), 0x4000eu);
    }
    EXPECT_FALSE(m_root.StatById(nullptr));
    EXPECT_EQ(CodeOf(m_root), 0x40011u);
    auto id = m_root.LookupComputerByAddress(Network::ParseNumericAddress("10.0.0.1"));
    ASSERT_TRUE(id);
    i_dir::iterator_ptr byId = m_root.StatById(id.get());
    ASSERT_TRUE(byId);
    EXPECT_EQ(std::u16string(byId->GetName()), u"PC1");
}

TEST_F(ComputerTree, SelfEntries)
{
    Found(u"PC1", 1, "10.0.0.1");
    i_dir::iterator_ptr root = m_root.Self();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetType(), FILE_NET_ROOT);
    EXPECT_EQ(root->GetSubdirExistence(), SUBDIR_PRESENT);
    EXPECT_FALSE(root->GetName());
    EXPECT_FALSE(root->GetId());
    EXPECT_EQ(m_root.GetType(), FILE_UNKNOWN_DRIVE);
    EXPECT_FALSE(m_root.GetName());

    std::unique_ptr<i_dir> computer = OpenComputerAt("10.0.0.1");
    ASSERT_TRUE(computer);
    i_dir::iterator_ptr self = computer->Self();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->GetType(), FILE_NET_HOST);
    EXPECT_EQ(self->GetSubdirExistence(), SUBDIR_ABSENT);
    EXPECT_EQ(std::u16string(self->GetName()), u"PC1");
    EXPECT_TRUE(self->GetId());
    EXPECT_EQ(computer->GetType(), FILE_UNKNOWN_DRIVE);

    i_dir::iterator_ptr none = computer->List();
    ASSERT_TRUE(none);
    EXPECT_EQ(CodeOf(*none), 0x40002u);
    EXPECT_EQ(none->GetType(), FILE_REGULAR);
    EXPECT_EQ(none->GetSubdirExistence(), SUBDIR_MAYBE);
}

TEST_F(ComputerTree, Relations)
{
    Found(u"PC1", 1, "10.0.0.1");
    Found(u"PC2", 1, "10.0.0.2");
    std::unique_ptr<i_dir> one = OpenComputerAt("10.0.0.1");
    std::unique_ptr<i_dir> oneAgain = OpenComputerAt("10.0.0.1");
    std::unique_ptr<i_dir> two = OpenComputerAt("10.0.0.2");
    ASSERT_TRUE(one && oneAgain && two);
    ComputerBrowser elsewhere(BrowseTesting::NoSockets(4000));
    EXPECT_EQ(m_root.Relation(*one), 1);
    EXPECT_EQ(one->Relation(m_root), 2);
    EXPECT_EQ(one->Relation(*oneAgain), 0);
    EXPECT_EQ(one->Relation(*two), 2);
    EXPECT_EQ(m_root.Relation(elsewhere), 2);
    EXPECT_EQ(elsewhere.Relation(*one), 2);
}

TEST_F(ComputerTree, BadArguments)
{
    EXPECT_FALSE(m_root.OpenDirById(nullptr));
    EXPECT_EQ(CodeOf(m_root), 0x40007u);
    EXPECT_FALSE(m_root.OpenDirAt(nullptr));
    EXPECT_EQ(CodeOf(m_root), 0x40007u);
    EXPECT_FALSE(m_root.OpenFile(u"x"));
    EXPECT_EQ(CodeOf(m_root), 0x4000eu);
    EXPECT_EQ(m_root.Control("SPWD").Code(), 0x4000eu) << "the root takes no credentials";
}

TEST_F(ComputerTree, CredentialsForAComputer)
{
    Found(u"PC1", 1, "10.0.0.1");
    std::unique_ptr<i_dir> computer = OpenComputerAt("10.0.0.1");
    ASSERT_TRUE(computer);
    ComputerDataPtr record = static_cast<ComputerSubdir&>(*computer).Record();
    auto stored = [&] {
        Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
        return std::make_pair(record->userName, record->password);
    };

    FileControlPassword set{kFileControlPassword, u"alice", u"secret", 0};
    EXPECT_TRUE(computer->Control(&set).IsSuccess());
    EXPECT_FALSE(computer->HasError());
    EXPECT_EQ(stored(), std::make_pair(std::u16string(u"alice"), std::u16string(u"secret")));

    FileControlPassword other{0x44575054u, u"mallory", u"x", 0};  // "TPWD"
    EXPECT_EQ(computer->Control(&other).Code(), 0x4000eu);
    EXPECT_EQ(CodeOf(*computer), 0x4000eu);
    EXPECT_EQ(stored(), std::make_pair(std::u16string(u"alice"), std::u16string(u"secret")));

    FileControlPassword clear{kFileControlPassword, nullptr, nullptr, 0};
    EXPECT_TRUE(computer->Control(&clear).IsSuccess());
    EXPECT_FALSE(computer->HasError());
    EXPECT_EQ(stored(), std::make_pair(std::u16string(), std::u16string()));
}

// What the open-computer hook was given.
struct HookCall {
    int calls = 0;
    std::u16string user;
    std::u16string name;
    bool hadOwner = false;
    bool answer = true;
};
HookCall g_hook;

bool RecordingHook(i_dir* directory, const char16_t* userName)
{
    ++g_hook.calls;
    g_hook.user = userName ? userName : u"";
    g_hook.name = directory && directory->GetName() ? directory->GetName() : u"";
    auto* subdir = dynamic_cast<ComputerSubdir*>(directory);
    g_hook.hadOwner = subdir && !subdir->Record()->owner.expired();
    return g_hook.answer;
}

class OpeningAComputer : public ComputerTree {
protected:
    void SetUp() override
    {
        g_hook = HookCall();
        m_previous = SetOpenComputerHook(nullptr, false);
    }
    void TearDown() override { SetOpenComputerHook(m_previous, false); }
    ::OpenComputerHook m_previous = nullptr;
};

TEST_F(OpeningAComputer, WithoutAHookNothingIsOpened)
{
    Found(u"PC1", 1, "10.0.0.1");
    auto id = m_root.LookupComputerByAddress(Network::ParseNumericAddress("10.0.0.1"));
    ASSERT_TRUE(id);
    if (GetOpenComputerHook())
        GTEST_SKIP() << "a process-wide hook is installed";
    EXPECT_EQ(ComputerBrowser::OpenComputer(id->Data()).Code(), 0x30437u);
    EXPECT_EQ(g_hook.calls, 0);
}

TEST_F(OpeningAComputer, TheHookSaysWhetherTheComputerOpened)
{
    Found(u"PC1", 1, "10.0.0.1");
    auto id = m_root.LookupComputerByAddress(Network::ParseNumericAddress("10.0.0.1"));
    ASSERT_TRUE(id);
    {
        Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
        id->Data()->userName = u"bob";
    }
    SetOpenComputerHook(&RecordingHook, false);
    EXPECT_TRUE(ComputerBrowser::OpenComputer(id->Data()).IsSuccess());
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.user, u"bob");
    EXPECT_EQ(g_hook.name, u"PC1");
    g_hook.answer = false;
    EXPECT_EQ(ComputerBrowser::OpenComputer(id->Data()).Code(), 0x30436u);
    EXPECT_EQ(g_hook.calls, 2);
    EXPECT_FALSE(id->Data()->owner.expired()) << "a record of a browser keeps its owner";
}

TEST_F(OpeningAComputer, ARecordOfNoBrowserIsOpenedAndLeftWithoutOwner)
{
    ComputerDataPtr lone = boost::make_shared<Connectivity::ComputerIdentifierPrivateData>();
    lone->hostName = u"lone";
    SetOpenComputerHook(&RecordingHook, false);
    EXPECT_TRUE(ComputerBrowser::OpenComputer(lone).IsSuccess());
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.name, u"lone");
    EXPECT_TRUE(g_hook.hadOwner) << "it has a home during the call";
    EXPECT_TRUE(lone->owner.expired());
}

TEST_F(ComputerTree, TheConnectionLayerOpensAComputerAndHandsItCredentials)
{
    Found(u"PC1", 1, "10.0.0.1");
    Connectivity::ComputerBrowser& asConnectionLayerSees = m_root;
    auto id = asConnectionLayerSees.FindComputerByAddresses(
        {Network::ParseNumericAddress("10.0.0.9"), Network::ParseNumericAddress("10.0.0.1")});
    ASSERT_TRUE(id);
    std::unique_ptr<i_dir> dir = asConnectionLayerSees.OpenComputer(*id);
    ASSERT_TRUE(dir);
    FileControlPassword set{kFileControlPassword, u"u", u"p", 0};
    EXPECT_TRUE(dir->Control(&set).IsSuccess());
    EXPECT_FALSE(dir->HasError());
    EXPECT_EQ(id->GetUserName(), u"u");
    EXPECT_EQ(id->GetPassword(), u"p");
}

}  // namespace
