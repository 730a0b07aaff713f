#include "fs/uri/uri.h"
#include "fs/uri/uri_components.h"

#include "common/testing/code_of.h"
#include "common/testing/test_shell.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Common::Utf8ToWide;
using Common::WideToUtf8;
using CommonTesting::CodeOf;
using Network::kNoPort;
using Network::Uri;
using Network::UriComponents;

TEST(Uri, CreateTable)
{
    struct Case {
        const char16_t* text;
        uint32_t error;
        const char16_t* scheme;
        const char16_t* host;
        uint32_t port;
        const char16_t* path;
        const char16_t* query;
        const char16_t* fragment;
    };
    const Case cases[] = {
        // No scheme, or a drive letter: a "file" location whose path is the whole text.
        {u"arl", 0, u"file", u"", kNoPort, u"arl", u"", u""},
        {u"C:\\Trust\\agent.dll.sdb", 0, u"file", u"", kNoPort, u"C:\\Trust\\agent.dll.sdb", u"", u""},
        {u"d:relative?x#y", 0, u"file", u"", kNoPort, u"d:relative?x#y", u"", u""},
        {u"", 0, u"file", u"", kNoPort, u"", u"", u""},
        // The path is what follows the authority's solidus.
        {u"file:///C:/Trust/x.pem#0A1B", 0, u"file", u"", kNoPort, u"C:/Trust/x.pem", u"", u"0A1B"},
        {u"file:////etc/ssl/x.pem", 0, u"file", u"", kNoPort, u"/etc/ssl/x.pem", u"", u""},
        {u"store://localhost/2?Root", 0, u"store", u"localhost", kNoPort, u"2", u"Root", u""},
        {u"ftp://user:pw@Host.example:2121/pub/f.txt?type=i#top", 0, u"ftp", u"Host.example", 2121, u"pub/f.txt",
         u"type=i", u"top"},
        {u"bsp://[::1]:9876/a/b", 0, u"bsp", u"::1", 9876, u"a/b", u"", u""},
        {u"smb://server", 0, u"smb", u"server", kNoPort, u"", u"", u""},
        {u"http://h:/p", 0, u"http", u"h", kNoPort, u"p", u"", u""},
        {u"x-y.z+w://h/\u0436 \\dir", 0, u"x-y.z+w", u"h", kNoPort, u"\u0436 \\dir", u"", u""},
        // A scheme without "//" is refused here.
        {u"vrl:/disk", 0x30406, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {u"mailto:a@b", 0x30406, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        // Malformed texts.
        {u"1abc://x", 0x260001, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {u"my folder:x", 0x260001, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {u"http://h:99999/", 0x260001, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {u"http://h:8x/", 0x260001, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {u"http://[::g]/", 0x260001, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {u"http://a@b@c/", 0x260001, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {u"http://h]/", 0x260001, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string label = WideToUtf8(c.text);
        std::unique_ptr<Uri> uri;
        uint32_t code = CodeOf([&] { uri = Uri::Create(c.text); });
        ASSERT_EQ(code, c.error) << label;
        if (c.error)
            continue;
        EXPECT_EQ(uri->GetScheme(), c.scheme) << label;
        EXPECT_EQ(uri->GetHost(), c.host) << label;
        EXPECT_EQ(uri->GetPort(), c.port) << label;
        EXPECT_EQ(uri->GetPath(), c.path) << label;
        EXPECT_EQ(uri->GetQuery(), c.query) << label;
        EXPECT_EQ(uri->GetFragment(), c.fragment) << label;
        // The text reads back as it was.
        EXPECT_EQ(uri->GetFullText(), c.text) << label;
        EXPECT_EQ(uri->ToString(), c.text) << label;
    }
}

TEST(Uri, ColumnOfAMalformedText)
{
    try {
        Uri u(u"http://h:8x/");
        FAIL();
    } catch (const Common::Error& e) {
        int64_t column = 0;
        EXPECT_TRUE(e.GetIntParameter("column", column));
        EXPECT_EQ(column, 11);
    }
    EXPECT_EQ(CodeOf([] { Uri u(std::u16string(u"a:b\0c", 5)); }), 0x260001u);
    EXPECT_EQ(CodeOf([] { Uri u(std::u16string(u"ab\0c", 4)); }), 0x260001u);
}

TEST(Uri, FragmentCloneAndComposition)
{
    std::unique_ptr<Uri> uri = Uri::Create(u"file:///C:/Trust/x.pem#ABCDEF");
    std::unique_ptr<Uri> copy = uri->Clone();
    uri->DropFragment();
    EXPECT_EQ(uri->GetFragment(), u"");
    EXPECT_EQ(uri->GetFullText(), u"file:///C:/Trust/x.pem");
    EXPECT_EQ(copy->GetFullText(), u"file:///C:/Trust/x.pem#ABCDEF");

    // Appending a path segment, as the appliers do.
    Uri archive(u"bsp://host:1/backups");
    archive.SetPath(archive.GetPath() + u"/" + u"5DF875A6");
    EXPECT_EQ(archive.ToString(), u"bsp://host:1/backups/5DF875A6");
    Uri bare(u"vrl:/");
    bare.SetPath(bare.GetPath() + u"seg");
    EXPECT_EQ(bare.ToString(), u"vrl:/seg");
    Uri root(u"bsp://host");
    root.SetPath(u"x");
    EXPECT_EQ(root.GetFullText(), u"bsp://host/x");

    // Disk locations: the query from a map of parameters.
    Uri disk(u"vrl:/disk");
    EXPECT_EQ(disk.GetPath(), u"/disk");
    disk.SetQuery(Network::QueryParameters{{u"number", u"2"}});
    EXPECT_EQ(disk.ToString(), u"vrl:/disk?number=2");
    disk.SetQuery(Network::QueryParameters{{u"number", u"4294967295"}});
    EXPECT_EQ(disk.GetFullText(), u"vrl:/disk?number=4294967295");
}

TEST(Uri, QuerySplitterAndJoiner)
{
    Network::QueryParameters q = Network::SplitQuery(u"a=1&b=x%20y&&flag&a=2&c=");
    Network::QueryParameters expected = {{u"a", u"1"}, {u"b", u"x y"}, {u"flag", u""}, {u"c", u""}};
    EXPECT_EQ(q, expected);
    EXPECT_TRUE(Network::SplitQuery(u"").empty());
    // A value cannot add parameters of its own.
    Network::QueryParameters tricky = {{u"k", u"v&admin=1#x"}, {u"p%", u"="}};
    std::u16string joined = Network::JoinQuery(tricky);
    EXPECT_EQ(joined, u"k=v%26admin%3d1%23x&p%25=%3d");
    EXPECT_EQ(Network::SplitQuery(joined), tricky);
    EXPECT_EQ(Uri(u"sc://h/?number=7").GetQueryParameters(), (Network::QueryParameters{{u"number", u"7"}}));
}

TEST(Uri, FilePathsOfLocations)
{
    struct Case {
        const char16_t* text;
        uint32_t error;
        const char16_t* path;
    };
    const Case cases[] = {
        {u"C:\\Trust\\", 0, u"C:\\Trust\\"},
        {u"relative/dir", 0, u"relative/dir"},
        {u"file:///C:/Trust/x.pem", 0, u"C:/Trust/x.pem"},
        {u"file:///etc/ssl/certs", 0, u"/etc/ssl/certs"},
        {u"file:////etc/ssl/certs", 0, u"//etc/ssl/certs"},
        {u"FILE://localhost/tmp/x", 0, u"/tmp/x"},
        {u"file://server/share/dir/f", 0, u"\\\\server\\share\\dir\\f"},
        {u"smb://server/share/dir", 0, u"\\\\server\\share\\dir"},
        {u"file:name", 0, u"name"},
        {u"ftp://h/pub", 0x30406, nullptr},
        {u"smb:share", 0x30406, nullptr},
        {u"smb:///share", 0x30406, nullptr},
    };
    for (const Case& c : cases) {
        Uri uri(c.text);
        std::u16string path = u"unchanged";
        Common::Error e = Network::LocationToFilePath(uri, path);
        EXPECT_EQ(e.Code(), c.error) << WideToUtf8(c.text);
        if (!c.error) {
            EXPECT_EQ(path, c.path) << WideToUtf8(c.text);
        }
    }
}

TEST(UriComponents, PartsOfThePiecesCases)
{
    UriComponents arl(u"arl");
    EXPECT_EQ(arl.GetScheme(), u"file");
    EXPECT_EQ(arl.GetPath(), u"arl");
    EXPECT_EQ(arl.GetUserInfo(), u"");
    EXPECT_EQ(arl.GetHost(), u"");
    EXPECT_EQ(arl.GetPort(), 0xFFFFFFFFu);
    EXPECT_EQ(arl.GetQuery(), u"");
    EXPECT_EQ(arl.GetFragment(), u"");
    EXPECT_FALSE(arl.IsChanged());

    UriComponents disk(u"vrl:/disk?number=2");
    EXPECT_EQ(disk.GetScheme(), u"vrl");
    EXPECT_EQ(disk.GetPath(), u"/disk");
    EXPECT_EQ(disk.GetQuery(), u"number=2");
    EXPECT_EQ(disk.GetHost(), u"");

    UriComponents drive(u"C:\\Backups\\a");
    EXPECT_EQ(drive.GetScheme(), u"file");
    EXPECT_EQ(drive.GetPath(), u"C:\\Backups\\a");
    EXPECT_EQ(drive.ToString(), u"file:C:\\Backups\\a");

    UriComponents v6(u"bsp://us%65r@[::1]:9876/a%20b?q#f");
    EXPECT_EQ(v6.GetUserInfo(), u"user");
    EXPECT_EQ(v6.GetHost(), u"::1");
    EXPECT_EQ(v6.GetPort(), 9876u);
    EXPECT_EQ(v6.GetPath(), u"/a b");
    EXPECT_EQ(v6.ToString(), u"bsp://user@[::1]:9876/a%20b?q#f");
    v6.SetPath(u"rel");
    EXPECT_EQ(v6.ToString(), u"bsp://user@[::1]:9876/rel?q#f");

    EXPECT_EQ(UriComponents(u"sc://h").ToString(), u"sc://h");
    EXPECT_EQ(UriComponents(u"sc://h:0").GetPort(), 0u);
    EXPECT_EQ(UriComponents(u"sc://h:").GetPort(), kNoPort);
    // A scheme of one letter is a drive.
    EXPECT_EQ(UriComponents(u"s://h").GetScheme(), u"file");
}

std::u16string ArlLocation(const std::u16string& name)
{
    UriComponents c(u"arl");
    c.SetScheme(u"arl");
    c.SetPath(u"/" + name);
    EXPECT_TRUE(c.IsChanged());
    std::u16string text = c.ToString();
    EXPECT_FALSE(c.IsChanged());
    return text;
}

TEST(UriComponents, ArlLocations)
{
    struct Case {
        const char16_t* name;
        const char16_t* text;  // null: 0x260004
    };
    const Case cases[] = {
        {u"", u"arl:/"},
        {u"a b", u"arl:/a%20b"},
        {u"x:y", u"arl:/x%3ay"},
        {u"50%", u"arl:/50%25"},
        {u"a#b", u"arl:/a%23b"},
        {u"a/b", u"arl:/a/b"},
        {u"a\\b", u"arl:/a\\b"},
        {u"=@", u"arl:/%3d%40"},
        {u"\u0410\u0440\u0445\u0438\u0432", u"arl:/\u0410\u0440\u0445\u0438\u0432"},
        {u"!$'()*,-.;_|~", u"arl:/!$'()*,-.;_|~"},
        {u"\"<>[]^`{}&+?", u"arl:/%22%3c%3e%5b%5d%5e%60%7b%7d%26%2b%3f"},
        {u"tab\there\x7f", u"arl:/tab\there\x7f"},
        {u"/lead", nullptr},
        {u"\\lead", nullptr},
    };
    for (const Case& c : cases) {
        if (c.text) {
            EXPECT_EQ(ArlLocation(c.name), c.text) << WideToUtf8(c.name);
        } else {
            EXPECT_EQ(CodeOf([&] { ArlLocation(c.name); }), 0x260004u) << WideToUtf8(c.name);
        }
    }
}

// Every printable ASCII character in every part: escaped or not, from the rules written out
// by hand: always " \"#<>[]^`{}", the conditional set "%&+:=?@/\\" unless admitted.
TEST(UriComponents, EscapeTable)
{
    const std::string always = " \"#<>[]^`{}";
    const std::string conditional = "%&+:=?@/\\";
    struct Part {
        const char* name;
        std::string admitted;
        std::u16string before, after;  // text around the character's escape
        size_t skip;                   // characters of the composed text before the part's
    };
    const Part parts[] = {
        {"userinfo", "&=+", u"sc://u", u"u@h/", 6},
        {"host", "&=+", u"sc://h", u"h/", 6},
        {"root path", "/\\", u"sc:/p", u"", 5},
        {"other path", "/\\:", u"sc:p", u"", 4},
        {"query", "/\\?:", u"sc:?q", u"", 5},
        {"fragment", "/\\?:", u"sc:#f", u"", 5},
    };
    static const char kHex[] = "0123456789abcdef";
    for (const Part& part : parts) {
        for (int c = 0x21; c < 0x7F; ++c) {
            // A colon in a host makes it an IPv6 literal; that has its own rule.
            if (part.name == std::string("host") && c == ':')
                continue;
            char escape[4] = {'%', kHex[c >> 4], kHex[c & 15], 0};
            std::u16string text = part.before + Utf8ToWide(escape) + part.after;
            UriComponents comp(text);
            std::u16string out = comp.ToString();
            std::string ch(1, static_cast<char>(c));
            bool escaped = always.find(ch) != std::string::npos ||
                           (conditional.find(ch) != std::string::npos && part.admitted.find(ch) == std::string::npos);
            std::u16string expected = out.substr(0, part.skip) + (escaped ? Utf8ToWide(escape) : Utf8ToWide(ch));
            EXPECT_EQ(out.substr(0, expected.size()), expected) << part.name << " " << ch;
        }
    }
}

TEST(UriComponents, CompositionErrors)
{
    // No host and a path of two separators.
    UriComponents hostless(u"file:////server/x");
    EXPECT_EQ(hostless.GetHost(), u"");
    EXPECT_EQ(hostless.GetPath(), u"//server/x");
    EXPECT_EQ(CodeOf([&] { hostless.ToString(); }), 0x260004u);
    // A changed record that no longer reads as a location.
    UriComponents bad(u"sc:/x");
    bad.SetScheme(u"no scheme");
    EXPECT_EQ(CodeOf([&] { bad.ToString(); }), 0x260001u);
    EXPECT_TRUE(bad.IsChanged());
    bad.SetScheme(u"");
    EXPECT_EQ(CodeOf([&] { bad.ToString(); }), 0x260001u);
    EXPECT_EQ(CodeOf([] { UriComponents u(u"http://h:65536/"); }), 0x260001u);
}

TEST(UriComponents, DefaultPortOfBsp)
{
    EXPECT_EQ(Network::DefaultPortOf(u"bsp"), 9876u);
    EXPECT_EQ(Network::DefaultPortOf(u"BSP"), 9876u);
    EXPECT_EQ(Network::DefaultPortOf(u"http"), kNoPort);
    EXPECT_EQ(UriComponents(u"bsp://h/x").GetEffectivePort(), 9876u);
    EXPECT_EQ(UriComponents(u"bsp://h:1/x").GetEffectivePort(), 1u);
    Network::SetBspDefaultPort(4242);
    EXPECT_EQ(UriComponents(u"Bsp://h/x").GetEffectivePort(), 4242u);
    Network::SetBspDefaultPort(9876);
}

// Python's urllib.parse.urlsplit, an independent reader, splits RFC 3986 texts the same way.
TEST(Uri, PartsAgreeWithPythonUrlsplit)
{
    const std::vector<std::string> inputs = {
        "http://example.com",
        "http://example.com/",
        "https://user:pass@Example.COM:8443/a/b;p?q=1&r=2#frag",
        "ftp://ftp.example.org/pub/file.txt",
        "bsp://[::1]:9876/x",
        "ldap://[2001:db8::7]/c=GB?objectClass?one",
        "mailto:John.Doe@example.com",
        "news:comp.infosystems.www.servers.unix",
        "tel:+1-816-555-1212",
        "urn:ietf:rfc:3986:section:1.1.2",
        "telnet://192.0.2.16:80/",
        "foo://example.com:8042/over/there?name=ferret#nose",
        "file:///etc/hosts",
        "file://localhost/C:/x",
        "vrl:/disk?number=2",
        "smb://server/share/dir/file",
        "http://h/?",
        "http://h/#",
        "http://h?q",
        "http://h#f",
        "http://h:/p",
        "sc:",
        "sc://",
        "sc:rootless/path?x#y",
        "x-y.z+w://host/a%20b?c%3Dd#e%23",
        "http://a/b/c/d;p?q",
        "http://u@h:1",
    };
    TestShell::TempPath input("uris.txt");
    std::string all;
    for (const std::string& s : inputs)
        all += s + "\n";
    input.Write(all);
    TestShell::TempPath script("split.py");
    script.Write(
        "import sys, urllib.parse\n"
        "for line in open(sys.argv[1], encoding='utf-8').read().splitlines():\n"
        "    p = urllib.parse.urlsplit(line)\n"
        "    port = p.port\n"
        "    print('\\t'.join([p.scheme, p.netloc, p.path, p.query, p.fragment, p.hostname or '',\n"
        "                     str(port) if port is not None else '-']))\n");
    TestShell::Result r = TestShell::Run("python3 " + script.Path() + " " + input.Path());
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(i, inputs.size());
        std::vector<std::string> f;
        size_t pos = 0;
        for (;;) {
            size_t tab = line.find('\t', pos);
            f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos)
                break;
            pos = tab + 1;
        }
        ASSERT_EQ(f.size(), 7u) << line;
        const std::string& text = inputs[i++];
        Uri uri(Utf8ToWide(text));
        std::u16string scheme = uri.GetScheme();
        Common::Text::ToLower(scheme);
        std::u16string host = uri.GetHost();
        Common::Text::ToLower(host);
        EXPECT_EQ(WideToUtf8(scheme), f[0]) << text;
        EXPECT_EQ(WideToUtf8(uri.GetAuthority()), f[1]) << text;
        EXPECT_EQ(WideToUtf8(uri.GetPathAsWritten()), f[2]) << text;
        EXPECT_EQ(WideToUtf8(uri.GetQuery()), f[3]) << text;
        EXPECT_EQ(WideToUtf8(uri.GetFragment()), f[4]) << text;
        EXPECT_EQ(WideToUtf8(host), f[5]) << text;
        EXPECT_EQ(uri.GetPort() == kNoPort ? std::string("-") : std::to_string(uri.GetPort()), f[6]) << text;
    }
    EXPECT_EQ(i, inputs.size());
}

}  // namespace
