// The stub of component 146: which routine each method number gets, the wire names of the
// arguments, the unguarded readers, the results written only on success, and a GetFiles
// call against a request laid out by hand, checked by xmllint.
#include "files/file_manager.h"

#include "binding/binding_error.h"
#include "binding/request.h"
#include "binding/testing/loopback.h"
#include "common/testing/code_of.h"
#include "common/testing/test_shell.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace FileManagement;
using Binding::Detail::MethodDescriptor;

// Records what each method was given and answers `result` with `reply` in its outputs.
class FakeFileManager : public FileManager {
public:
    Common::Error QueryRoots(ItemVector& items) override
    {
        Record(kQueryRoots);
        items = replyItems;
        return result;
    }
    Common::Error GetFiles(const std::u16string& path, const Common::Credentials& cred, BrowseFilter filter,
                           ItemVector& items) override
    {
        Record(kGetFiles);
        seenPath = path;
        seenCredentials = cred;
        seenFilter = filter;
        items = replyItems;
        return result;
    }
    Common::Error GetFileInfo(const std::u16string& path, const Common::Credentials& cred, GetFileInfoOptions options,
                              Item& item) override
    {
        Record(kGetFileInfo);
        seenPath = path;
        seenCredentials = cred;
        seenOptions = options;
        item = replyItem;
        return result;
    }
    Common::Error Resolve(const PathVector& paths, const Common::Credentials& credentials,
                          SubPathVector& subPaths) override
    {
        Record(kResolve);
        seenPaths = paths;
        seenCredentials = credentials;
        subPaths = replySubPaths;
        return result;
    }
    Common::Error ReadFile(const std::u16string& path, const Common::Credentials& credentials,
                           std::vector<uint8_t>& content, uint64_t offset, uint64_t size) const override
    {
        const_cast<FakeFileManager*>(this)->Record(kReadFile);
        const_cast<FakeFileManager*>(this)->seenOffset = offset;
        const_cast<FakeFileManager*>(this)->seenSize = size;
        (void)path;
        (void)credentials;
        content = replyContent;
        return result;
    }
    Common::Error WriteFile(const std::u16string& path, const Common::Credentials& credentials,
                            const std::vector<uint8_t>& content, uint32_t mode, uint64_t offset) override
    {
        Record(kWriteFile);
        seenPath = path;
        seenCredentials = credentials;
        seenContent = content;
        seenMode = mode;
        seenOffset = offset;
        return result;
    }
    Common::Error CreateDirectory(const std::u16string& path, const Common::Credentials& credentials,
                                  const std::u16string& dirName, Item& createdItem) override
    {
        Record(kCreateDirectory);
        seenPath = path;
        seenCredentials = credentials;
        seenName = dirName;
        createdItem = replyItem;
        return result;
    }
    Common::Error RemoveItem(const std::u16string& path, const Common::Credentials& credentials,
                             bool deleteDirIfNotEmpty) override
    {
        Record(kRemoveItem);
        seenPath = path;
        seenCredentials = credentials;
        seenRecursive = deleteDirIfNotEmpty;
        return result;
    }
    Common::Error RenameItem(const std::u16string& path, const Common::Credentials& credentials,
                             const std::u16string& newName, Item& renamedItem) override
    {
        Record(kRenameItem);
        seenPath = path;
        seenCredentials = credentials;
        seenName = newName;
        renamedItem = replyItem;
        return result;
    }
    Common::Error NormalizeUri(const std::u16string& uri, std::u16string& normalizedUri) const override
    {
        const_cast<FakeFileManager*>(this)->Record(kNormalizeUri);
        const_cast<FakeFileManager*>(this)->seenPath = uri;
        normalizedUri = u"normal";
        return result;
    }

    void Record(uint32_t method) { calls.push_back(method); }

    Common::Error result;
    std::vector<uint32_t> calls;
    std::u16string seenPath, seenName;
    Common::Credentials seenCredentials;
    BrowseFilter seenFilter = FILES;
    GetFileInfoOptions seenOptions;
    PathVector seenPaths;
    std::vector<uint8_t> seenContent;
    uint32_t seenMode = 0;
    uint64_t seenOffset = 0, seenSize = 0;
    bool seenRecursive = false;
    ItemVector replyItems;
    Item replyItem;
    SubPathVector replySubPaths;
    std::vector<uint8_t> replyContent;
};

MethodDescriptor Descriptor(uint32_t method, const char* name, uint64_t version = 2)
{
    MethodDescriptor d(kFileManagerId, method, kFileManagerName, name, 2, 1);
    d.SelectedVersion = version;
    return d;
}

Common::Credentials Cred() { return Common::Credentials{u"alice", u"secret"}; }

Item SampleItem()
{
    Item i;
    i.Path = u"C:\\x";
    i.FileName = u"x";
    i.FileType = FILE_DIRECTORY;
    return i;
}

// A parameters packet made by hand, served as the dispatcher serves it; what the stub threw.
Common::Error ServeParameters(Core::ComponentStub& stub, uint32_t method, const std::string& packet, uint64_t version,
                              BindingTesting::RecordingHandler& handler)
{
    try {
        std::unique_ptr<Core::Routine> routine;
        auto h = boost::shared_ptr<BindingTesting::RecordingHandler>(&handler, [](void*) {});
        stub.CreateRoutine(routine, method, reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), version,
                           h);
        Common::Error ran;
        routine->Run(ran);
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

std::string Packet(const std::string& method, const std::string& arguments)
{
    return "<XML_SERIALIZER><request_FileManager_" + method + ">" + arguments + "</request_FileManager_" + method +
           "></XML_SERIALIZER>";
}

TEST(FileManagerStub, MethodNumbersOutsideTheTableAreUnknownBeforeAnythingIsRead)
{
    FakeFileManager fake;
    FileManagerComponentStub stub(&fake);
    for (uint32_t method : {0u, 11u, 0xFFFFFFFFu}) {
        BindingTesting::RecordingHandler handler;
        EXPECT_EQ(ServeParameters(stub, method, "not even a packet", 2, handler).Code(),
                  Binding::ErrorCode::kUnknownComponentMethod)
            << method;
    }
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(stub.ComponentId(), 146u);
    EXPECT_EQ(stub.ComponentName(), "FileManager");
    EXPECT_EQ(stub.GetComponentInfo().GetComponentId(), kFileManagerId);
    EXPECT_EQ(stub.GetComponentInfo().GetHighestVersion(), 2u);
    EXPECT_EQ(stub.GetComponentInfo().GetLowestVersion(), 1u);
    Common::Error result;
    uint64_t entry = 0;
    stub.GetComponentInfo().GetMethodInfo(result, 10, entry);
    EXPECT_TRUE(result.IsSuccess());
    stub.GetComponentInfo().GetMethodInfo(result, 11, entry);
    EXPECT_EQ(result.Code(), 0xB9000Cu);
}

TEST(FileManagerStub, EveryMethodReadsItsArgumentsByTheirWireNames)
{
    FakeFileManager fake;
    fake.replyItems = {SampleItem()};
    fake.replyItem = SampleItem();
    fake.replySubPaths = {{u"C:\\", u"x"}};
    fake.replyContent = {1, 2, 3};
    FileManagerComponentStub stub(&fake);
    ItemVector items;
    Item item;
    SubPathVector subPaths;
    std::vector<uint8_t> content;
    std::u16string normalized;

    struct Case {
        uint32_t method;
        std::unique_ptr<Binding::Request> request;
    };
    std::vector<Case> cases;
    using Binding::Detail::MakeRequest;
    const Common::Credentials cred = Cred();
    const std::u16string path = u"C:\\dir";
    cases.push_back({kQueryRoots, MakeRequest<ItemVector&>(Descriptor(1, "QueryRoots"), {items, "items", 2})});
    cases.push_back({kGetFiles, MakeRequest<const std::u16string&, const Common::Credentials&, BrowseFilter,
                                            ItemVector&>(Descriptor(2, "GetFiles"), {path, "path", 0},
                                                         {cred, "cred", 0}, {FOLDERS, "filter", 0},
                                                         {items, "items", 2})});
    cases.push_back({kGetFileInfo, MakeRequest<const std::u16string&, const Common::Credentials&,
                                               GetFileInfoOptions, Item&>(
                                       Descriptor(3, "GetFileInfo"), {path, "path", 0}, {cred, "cred", 0},
                                       {GetFileInfoOptions{true}, "options", 0}, {item, "item", 2})});
    cases.push_back({kResolve, MakeRequest<const PathVector&, const Common::Credentials&, SubPathVector&>(
                                   Descriptor(4, "Resolve"), {PathVector{path, u"D:\\"}, "paths", 0},
                                   {cred, "credentials", 0}, {subPaths, "subPaths", 2})});
    cases.push_back({kReadFile, MakeRequest<const std::u16string&, const Common::Credentials&, std::vector<uint8_t>&,
                                            uint64_t, uint64_t>(Descriptor(5, "ReadFile"), {path, "path", 0},
                                                                {cred, "credentials", 0}, {content, "content", 2},
                                                                {uint64_t(5), "offset", 0}, {uint64_t(9), "size", 0})});
    cases.push_back({kWriteFile, MakeRequest<const std::u16string&, const Common::Credentials&,
                                             const std::vector<uint8_t>&, uint32_t, uint64_t>(
                                     Descriptor(6, "WriteFile"), {path, "path", 0}, {cred, "credentials", 0},
                                     {std::vector<uint8_t>{0, 255, 7}, "content", 0}, {uint32_t(1), "mode", 0},
                                     {uint64_t(5), "offset", 0})});
    cases.push_back({kCreateDirectory, MakeRequest<const std::u16string&, const Common::Credentials&,
                                                   const std::u16string&, Item&>(
                                           Descriptor(7, "CreateDirectory"), {path, "path", 0},
                                           {cred, "credentials", 0}, {std::u16string(u"new"), "dirName", 0},
                                           {item, "createdItem", 2})});
    cases.push_back({kRemoveItem, MakeRequest<const std::u16string&, const Common::Credentials&, bool>(
                                      Descriptor(8, "RemoveItem"), {path, "path", 0}, {cred, "credentials", 0},
                                      {true, "deleteDirIfNotEmpty", 0})});
    cases.push_back({kRenameItem, MakeRequest<const std::u16string&, const Common::Credentials&,
                                              const std::u16string&, Item&>(
                                      Descriptor(9, "RenameItem"), {path, "path", 0}, {cred, "credentials", 0},
                                      {std::u16string(u"new"), "newName", 0}, {item, "renamedItem", 2})});
    cases.push_back({kNormalizeUri, MakeRequest<const std::u16string&, std::u16string&>(
                                        Descriptor(10, "NormalizeUri"), {path, "uri", 0},
                                        {normalized, "normalizedUri", 2})});

    for (Case& c : cases) {
        fake = FakeFileManager();
        fake.replyItems = {SampleItem()};
        fake.replyItem = SampleItem();
        fake.replySubPaths = {{u"C:\\", u"x"}};
        fake.replyContent = {1, 2, 3};
        BindingTesting::Served s = BindingTesting::Serve(stub, c.request->GetMessage());
        ASSERT_EQ(fake.calls, std::vector<uint32_t>{c.method});
        Common::Error result;
        c.request->ReadReply(result, *s.reply);
        EXPECT_TRUE(result.IsSuccess()) << c.method << ": " << std::hex << result.Code();
        if (c.method != kQueryRoots && c.method != kResolve && c.method != kReadFile) {
            EXPECT_EQ(fake.seenPath, path) << c.method;
        }
        if (c.method != kQueryRoots && c.method != kNormalizeUri) {
            EXPECT_EQ(fake.seenCredentials, c.method == kReadFile ? Common::Credentials() : cred) << c.method;
        }
    }
    // What each call handed over and got back.
    EXPECT_EQ(items, ItemVector{SampleItem()});
    EXPECT_EQ(item, SampleItem());
    EXPECT_EQ(subPaths, (SubPathVector{{u"C:\\", u"x"}}));
    EXPECT_EQ(content, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(normalized, u"normal");
}

TEST(FileManagerStub, TheInputsOfEachCallArriveAsTheyWereSent)
{
    FakeFileManager fake;
    FileManagerComponentStub stub(&fake);
    using Binding::Detail::MakeRequest;
    std::vector<uint8_t> content;
    auto read = MakeRequest<const std::u16string&, const Common::Credentials&, std::vector<uint8_t>&, uint64_t,
                            uint64_t>(Descriptor(5, "ReadFile"), {std::u16string(u"C:\\f"), "path", 0},
                                      {Cred(), "credentials", 0}, {content, "content", 2}, {uint64_t(5), "offset", 0},
                                      {uint64_t(1) << 40, "size", 0});
    BindingTesting::Serve(stub, read->GetMessage());
    EXPECT_EQ(fake.seenOffset, 5u);
    EXPECT_EQ(fake.seenSize, uint64_t(1) << 40);

    auto write = MakeRequest<const std::u16string&, const Common::Credentials&, const std::vector<uint8_t>&, uint32_t,
                             uint64_t>(Descriptor(6, "WriteFile"), {std::u16string(u"C:\\f"), "path", 0},
                                       {Cred(), "credentials", 0}, {std::vector<uint8_t>{0, 255, 7}, "content", 0},
                                       {uint32_t(3), "mode", 0}, {uint64_t(11), "offset", 0});
    BindingTesting::Served s = BindingTesting::Serve(stub, write->GetMessage());
    EXPECT_EQ(fake.seenContent, (std::vector<uint8_t>{0, 255, 7}));
    EXPECT_EQ(fake.seenMode, 3u);
    EXPECT_EQ(fake.seenOffset, 11u);
    EXPECT_NE(SerializationTesting::Text(s.parameters).find("<content>AP8H</content>"), std::string::npos)
        << "the content travels as Base64";
    EXPECT_EQ(SerializationTesting::Text(s.handler->body).find("content"), std::string::npos)
        << "WriteFile's reply holds the result only";

    auto info = MakeRequest<const std::u16string&, const Common::Credentials&, GetFileInfoOptions, Item&>(
        Descriptor(3, "GetFileInfo"), {std::u16string(u"C:\\f"), "path", 0}, {Cred(), "cred", 0},
        {GetFileInfoOptions{true}, "options", 0}, {fake.replyItem, "item", 2});
    BindingTesting::Serve(stub, info->GetMessage());
    EXPECT_TRUE(fake.seenOptions.IncludeFolderSize);
}

TEST(FileManagerStub, AMissingOrUnreadableArgumentFailsTheCallWithoutCallingTheMethod)
{
    FakeFileManager fake;
    FileManagerComponentStub stub(&fake);
    const std::string cred = "<cred><UserName>u</UserName><Password></Password></cred>";
    struct Case {
        const char* what;
        uint32_t method;
        std::string packet;
        uint64_t version;
        bool fails;
    } cases[] = {
        {"GetFiles with every argument", kGetFiles,
         Packet("GetFiles", "<path>C:\\</path>" + cred + "<filter><BrowseFilter>FILES</BrowseFilter></filter>"), 2,
         false},
        {"GetFiles without filter", kGetFiles, Packet("GetFiles", "<path>C:\\</path>" + cred), 2, true},
        {"GetFiles without cred", kGetFiles,
         Packet("GetFiles", "<path>C:\\</path><filter><BrowseFilter>FILES</BrowseFilter></filter>"), 2, true},
        {"GetFiles without path", kGetFiles,
         Packet("GetFiles", cred + "<filter><BrowseFilter>FILES</BrowseFilter></filter>"), 2, true},
        {"GetFileInfo, options without IncludeFolderSize, version 1", kGetFileInfo,
         Packet("GetFileInfo", "<path>C:\\</path>" + cred + "<options></options>"), 1, true},
        {"GetFileInfo, options without IncludeFolderSize, version 2", kGetFileInfo,
         Packet("GetFileInfo", "<path>C:\\</path>" + cred + "<options></options>"), 2, true},
        {"GetFileInfo, options with IncludeFolderSize", kGetFileInfo,
         Packet("GetFileInfo",
                "<path>C:\\</path>" + cred + "<options><IncludeFolderSize>0</IncludeFolderSize></options>"),
         1, false},
        {"ReadFile with a size that is no number", kReadFile,
         Packet("ReadFile", "<path>C:\\f</path><credentials><UserName>u</UserName><Password></Password>"
                            "</credentials><offset>0</offset><size>many</size>"),
         2, true},
        {"RemoveItem without the flag", kRemoveItem,
         Packet("RemoveItem", "<path>C:\\f</path><credentials><UserName>u</UserName><Password></Password>"
                              "</credentials>"),
         2, true},
        {"results in a request are not read", kQueryRoots, Packet("QueryRoots", "<items><vector/></items>"), 2,
         false},
    };
    for (const Case& c : cases) {
        fake.calls.clear();
        BindingTesting::RecordingHandler handler;
        Common::Error thrown = ServeParameters(stub, c.method, c.packet, c.version, handler);
        EXPECT_EQ(thrown.IsFailure(), c.fails) << c.what;
        EXPECT_EQ(fake.calls.size(), c.fails ? 0u : 1u) << c.what;
    }
}

TEST(FileManagerStub, AFailedMethodRepliesWithItsResultAndNoResults)
{
    FakeFileManager fake;
    fake.result = Common::Error(1, 0x920022, "no");
    fake.replyContent = {1, 2, 3};
    FileManagerComponentStub stub(&fake);
    std::vector<uint8_t> content;
    auto read = Binding::Detail::MakeRequest<const std::u16string&, const Common::Credentials&,
                                             std::vector<uint8_t>&, uint64_t, uint64_t>(
        Descriptor(5, "ReadFile"), {std::u16string(u"C:\\f"), "path", 0}, {Cred(), "credentials", 0},
        {content, "content", 2}, {uint64_t(0), "offset", 0}, {uint64_t(3), "size", 0});
    BindingTesting::Served s = BindingTesting::Serve(stub, read->GetMessage());
    Common::Error result;
    read->ReadReply(result, *s.reply);
    EXPECT_EQ(result.Code(), 0x920022u);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(SerializationTesting::Text(s.handler->body).find("content"), std::string::npos);
}

TEST(FileManagerStub, AGetFilesRequestAndItsReplyAreTheDocumentedXml)
{
    FakeFileManager fake;
    fake.replyItems = {SampleItem()};
    FileManagerComponentStub stub(&fake);
    ItemVector items;
    auto request = Binding::Detail::MakeRequest<const std::u16string&, const Common::Credentials&, BrowseFilter,
                                                ItemVector&>(Descriptor(2, "GetFiles"),
                                                             {std::u16string(u"C:\\Data"), "path", 0},
                                                             {Common::Credentials{u"alice", u""}, "cred", 0},
                                                             {FOLDERS, "filter", 0}, {items, "items", 2});
    BindingTesting::Served s = BindingTesting::Serve(stub, request->GetMessage());
    std::string sent = SerializationTesting::Text(s.parameters);
    // The password travels enciphered (a fresh form each time), never as its text.
    const std::string open = "<Password>", close = "</Password>";
    const size_t from = sent.find(open), to = sent.find(close);
    ASSERT_TRUE(from != std::string::npos && to > from + open.size()) << sent;
    sent.replace(from + open.size(), to - from - open.size(), "*");
    const std::string golden = SerializationTesting::Crlf(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<XML_SERIALIZER>\n"
        "  <request_FileManager_GetFiles>\n"
        "    <path>C:\\Data</path>\n"
        "    <cred>\n"
        "      <UserName>alice</UserName>\n"
        "      <Password>*</Password>\n"
        "    </cred>\n"
        "    <filter>\n"
        "      <BrowseFilter>FOLDERS</BrowseFilter>\n"
        "    </filter>\n"
        "  </request_FileManager_GetFiles>\n"
        "</XML_SERIALIZER>\n");
    EXPECT_EQ(sent, golden);

    // An independent reader takes both documents.
    for (const auto& document : {s.parameters, s.handler->body})
        EXPECT_EQ(TestShell::XmlLint(SerializationTesting::Text(document)).status, 0)
            << SerializationTesting::Text(document);
    const std::string reply = SerializationTesting::Text(s.handler->body);
    EXPECT_NE(reply.find("<item version=\"2\">"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<file_type>FILE_DIRECTORY</file_type>"), std::string::npos) << reply;
}

}  // namespace
