// The provider registry: the order of the three lists, which provider serves a path, who
// sees the caller's credentials, and how an entry's description becomes an item.
#include "files/vfs/vfs_registry.h"

#include "files/file_manager_error.h"
#include "files/testing/fake_provider.h"
#include "files/vfs/credentials_provider.h"

#include "common/testing/code_of.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace {

using namespace FilesTesting;
using FileManagement::Addon::VfsRegistryHelper;

class TagCollector : public A::VfsProviderHandler {
public:
    void Handle(A::VfsProviderPtr provider) override
    {
        tags.push_back(static_cast<FakeProvider&>(*provider).world->tag);
    }
    std::vector<std::u16string> tags;
};

std::u16string Serving(VfsRegistryHelper& registry, const std::u16string& path,
                       const Common::Credentials& credentials = {})
{
    A::VirtualFileSystemPtr fs = registry.FindFileSystem(path, credentials);
    return static_cast<FakeFileSystem&>(*fs).world->tag;
}

TEST(VfsRegistry, ProvidersAreAskedPrimaryThenUnlistedThenFallbackEachInRegistrationOrder)
{
    // Registered out of list order on purpose.
    FakeWorldPtr fallback = MakeWorld(u"fallback", A::kFallbackProvider, u"");
    FakeWorldPtr unlisted = MakeWorld(u"unlisted", A::kUnlistedProvider, u"U:");
    FakeWorldPtr first = MakeWorld(u"first", A::kPrimaryProvider, u"P:");
    FakeWorldPtr second = MakeWorld(u"second", 7, u"P:");  // any other kind is primary
    FakeWorldPtr broken = MakeWorld(u"broken", A::kPrimaryProvider, u"");
    broken->openFails = true;
    VfsRegistryHelper registry;
    for (const FakeWorldPtr& w : {fallback, unlisted, broken, first, second})
        registry.RegisterProvider(boost::make_shared<FakeProvider>(w));

    TagCollector order;
    registry.ForEachProvider(order);
    EXPECT_EQ(order.tags, (std::vector<std::u16string>{u"broken", u"first", u"second", u"unlisted", u"fallback"}));

    struct Case {
        const char16_t* path;
        const char16_t* servedBy;
    } cases[] = {
        {u"P:\\x", u"first"},      // both primaries accept: the first registered wins
        {u"U:\\x", u"unlisted"},   // an unlisted provider serves paths
        {u"Z:\\x", u"fallback"},   // the fallback only when all others declined
    };
    for (const Case& c : cases)
        EXPECT_EQ(Serving(registry, c.path), c.servedBy) << Common::WideToUtf8(c.path);
}

TEST(VfsRegistry, OnlyTheProviderThatServesThePathSeesTheCallersCredentials)
{
    FakeWorldPtr declines = MakeWorld(u"declines", A::kPrimaryProvider, u"A:");
    FakeWorldPtr serves = MakeWorld(u"serves", A::kPrimaryProvider, u"B:");
    FakeWorldPtr later = MakeWorld(u"later", A::kFallbackProvider, u"");
    VfsRegistryHelper registry;
    for (const FakeWorldPtr& w : {declines, serves, later})
        registry.RegisterProvider(boost::make_shared<FakeProvider>(w));
    const Common::Credentials alice{u"alice", u"secret"};
    EXPECT_EQ(Serving(registry, u"B:\\x", alice), u"serves");
    EXPECT_EQ(declines->opened, std::vector<Common::Credentials>{Common::Credentials()});
    ASSERT_EQ(serves->opened.size(), 2u);
    EXPECT_EQ(serves->opened[0], Common::Credentials()) << "asked whether it serves the path without them";
    EXPECT_EQ(serves->opened[1], alice);
    EXPECT_TRUE(later->opened.empty());
}

TEST(VfsRegistry, APathNoProviderServesIsNotSupported)
{
    VfsRegistryHelper registry;
    EXPECT_EQ(CommonTesting::CodeOf([&] { registry.FindFileSystem(u"C:\\", {}); }), 0x92001eu);
    FakeWorldPtr broken = MakeWorld(u"broken", A::kPrimaryProvider, u"");
    broken->openFails = true;
    registry.RegisterProvider(boost::make_shared<FakeProvider>(broken));
    registry.RegisterProvider(A::VfsProviderPtr());
    try {
        registry.OpenBrowser(u"C:\\", {});
        FAIL() << "served";
    } catch (const Common::Error& e) {
        // Not the provider's own failure.
        EXPECT_EQ(e.Code(), FileManagement::ErrorCode::kNoFileSystem);
        uint32_t number = 0;
        EXPECT_TRUE(e.CatalogueNumber(number) && number == 1047);
    }
}

TEST(VfsRegistry, ClearReleasesEveryProvider)
{
    VfsRegistryHelper registry;
    auto provider = boost::make_shared<FakeProvider>(MakeWorld(u"p", A::kPrimaryProvider, u""));
    boost::weak_ptr<FakeProvider> watch = provider;
    registry.RegisterProvider(provider);
    registry.RegisterProvider(provider);  // listed twice
    provider.reset();
    TagCollector all;
    registry.ForEachProvider(all);
    EXPECT_EQ(all.tags.size(), 2u);
    registry.Clear();
    EXPECT_TRUE(watch.expired());
}

TEST(FillItemFromEntry, KnownKeysFillTheirFieldsAndOthersBecomeProperties)
{
    FakeEntry entry(u"e", FILE_DIRECTORY);
    entry.properties["Owner"] = std::u16string(u"root");
    entry.properties["Size"] = uint64_t(5);
    entry.properties["ModificationTime"] = int64_t(-9);
    entry.properties["Hidden"] = true;
    entry.properties["HasSubdirectoriesFlag"] = SUBDIR_PRESENT;
    FileManagement::Item item;
    item.DisplayName = u"kept";
    item.Properties[u"Owner"] = u"earlier";
    ASSERT_TRUE(FileManagement::FillItemFromEntry(entry, item).IsSuccess());
    EXPECT_EQ(item.FileName, u"e");
    EXPECT_EQ(item.FileType, FILE_DIRECTORY);
    EXPECT_EQ(item.Size, 5u);
    EXPECT_EQ(item.ModificationTime, -9);
    EXPECT_TRUE(item.Hidden);
    EXPECT_EQ(item.HasSubdirectoriesFlag, SUBDIR_PRESENT);
    EXPECT_EQ(item.DisplayName, u"kept") << "a key the description lacks keeps the field";
    EXPECT_EQ(item.Properties, (FileManagement::StringMap{{u"Owner", u"earlier"}}));
    EXPECT_EQ(item.Properties.count(u"PathSeparator"), 0u);
}

TEST(FillItemFromEntry, AValueOfTheWrongKindThrowsNamingTheKey)
{
    struct Case {
        const char* key;
        A::VfsValue value;
    } cases[] = {
        {"Size", std::u16string(u"big")},
        {"FileType", uint64_t(128)},
        {"Hidden", std::u16string(u"yes")},
        {"Owner", uint64_t(1)},
    };
    for (const Case& c : cases) {
        FakeEntry entry(u"e", FILE_REGULAR);
        entry.properties[c.key] = c.value;
        FileManagement::Item item;
        try {
            FileManagement::FillItemFromEntry(entry, item);
            ADD_FAILURE() << c.key << " was taken";
        } catch (const FileManagement::BadProperty& e) {
            EXPECT_EQ(e.Key(), c.key);
        }
    }
}

TEST(FillItemFromEntry, AnEntryThatCannotDescribeItselfGivesItsErrorNormalised)
{
    FakeEntry entry(u"e", FILE_REGULAR);
    entry.propertiesError = Failure(0x4000f, "locked");
    FileManagement::Item item;
    item.FileName = u"before";
    Common::Error e = FileManagement::FillItemFromEntry(entry, item);
    EXPECT_EQ(e.Code(), 0x40014u);
    EXPECT_EQ(e.FindCause(0x4000f).Code(), 0x4000fu);
    EXPECT_EQ(item.FileName, u"before");
    EXPECT_EQ(FileManagement::GetUInt64Property(entry, "PathSeparator"), 0u);
    entry.propertiesError = Common::Error();
    EXPECT_EQ(FileManagement::GetUInt64Property(entry, "PathSeparator"), uint64_t(u'\\'));
    EXPECT_THROW(FileManagement::GetUInt64Property(entry, "Missing"), boost::bad_get);
    EXPECT_THROW(FileManagement::GetUInt64Property(entry, "FileName"), boost::bad_get);
}

TEST(CredentialsProviders, HandOnTheirCopyOrNothing)
{
    Common::Credentials given{u"bob", u""};
    A::CredentialsProviderPtr p = A::MakeCredentialsProvider(given);
    given.UserName = u"changed";
    EXPECT_EQ(p->GetCredentials(), (Common::Credentials{u"bob", u""}));
    EXPECT_EQ(p->GetCredentials(), p->GetCredentials());
    EXPECT_TRUE(A::MakeEmptyCredentialsProvider()->GetCredentials().IsEmpty());
}

TEST(NullADBrowser, EveryOperationIsNotSupported)
{
    std::unique_ptr<FileManagement::ADBrowser> browser = FileManagement::MakeNullADBrowser();
    for (int round = 0; round < 2; ++round) {
        for (const Common::Error& e : {browser->BrowseDomain(), browser->ListMembers(), browser->FindPrincipal()}) {
            EXPECT_EQ(e.Code(), 0x920032u);
            uint32_t number = 0;
            EXPECT_TRUE(e.CatalogueNumber(number) && number == 1056);
        }
    }
    EXPECT_NE(browser->BrowseDomain().Site(), browser->ListMembers().Site());
}

}  // namespace
