// Products read from real product files listed in the registry store: the two file kinds,
// the merge rules, the orders, the configuration classes, the root-guid form, the errors a
// file can hold, and the setup element of a product.
#include "builder/product_impl.h"

#include "builder/testing/medium_double.h"
#include "builder/testing/package_fixture.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BuilderTesting::MediumDouble;

// All four texts have exactly 38 characters, the length the loader keeps. A sorts before B and C1
// before C2 in byte order, which the tests of iteration order rely on.
const char kGuidA[] = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char kGuidB[] = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char kConfig1[] = "{00000000-0000-0000-0000-0000000000C1}";
const char kConfig2[] = "{00000000-0000-0000-0000-0000000000C2}";

// A configuration element of the kind the package elements give.
std::string Configuration(const std::string& guid, const std::string& package = "<dosexe name='P.EXE'/>",
                          const std::string& extra = "")
{
    // Characters 35 and 36 are the last two digits of the GUID, so kConfig1 gets the title "T C1".
    // A text shorter than 35 characters would make substr throw, which is why the tests with a bad
    // GUID write their elements by hand.
    return "<configuration><guid>" + guid + "</guid><statustext>s</statustext><title>T " + guid.substr(35, 2) +
           "</title><description>D</description>" + package + extra + "</configuration>";
}

std::string Product(const std::string& guid, const std::string& inner)
{
    // The letter after the brace names the product: kGuidA gives "Title A". The inner text comes
    // after guid and title, so tests can add an order, icons or configurations freely.
    return "<product><guid>" + guid + "</guid><title>Title " + guid.substr(1, 1) + "</title>" + inner + "</product>";
}

class Products : public BuilderTesting::PackageFixture {
protected:
    // Passes no directory, so relative paths in the catalogue would be read against the process's
    // current directory. Each call reads the catalogue and its files again.
    Processor::AutoRef<Builder::Products> Load() { return Builder::LoadProducts(nullptr); }

    // The GUID texts of a container's items, in iteration order.
    static std::vector<std::string> Keys(Processor::IfaceContainer& container)
    {
        // Serves both a set of products and a single product, because each item is tried as a
        // product first and then as a configuration. An item that is neither would leave no entry.
        std::vector<std::string> out;
        std::unique_ptr<Processor::InterfaceIterator> it = container.CreateIterator({});
        for (; it->IsValid(); it->Next()) {
            Processor::AutoRef<Processor::Interface> item = Processor::CurrentItem(*it);
            if (auto product = Processor::Cast<Builder::Product>(item))
                out.push_back(product->GetGuid());
            else if (auto c = Processor::Cast<Builder::Configuration>(item))
                out.push_back(c->GetGuid());
        }
        return out;
    }
};

TEST_F(Products, NoCatalogueGivesNoSet)
{
    // With nothing listed the result is an empty reference, which is different from the empty set
    // checked further down.
    EXPECT_FALSE(Load());
    // A listed file that is missing or no XML gives an empty set.
    Catalogue({{"broken.xml", "<products><product>"}});
    Put("listed-but-gone.xml", "");
    Processor::AutoRef<Builder::Products> set = Load();
    // The path is listed, so a set is made, although the file is cut off in the middle of its XML
    // and adds no product.
    ASSERT_TRUE(set);
    EXPECT_TRUE(Keys(*set).empty());
}

TEST_F(Products, ProductsAndConfigurationsInByteOrder)
{
    // Both levels are written in reverse order, B before A and C2 before C1, so a result in file
    // order would fail. The "other" element checks that unknown children of the root are passed
    // over.
    Catalogue({{"p.xml", "<products>" + Product(kGuidB, Configuration(kConfig2) + Configuration(kConfig1)) +
                             Product(kGuidA, "<order value='1'/>") + "<other/></products>"}});
    Processor::AutoRef<Builder::Products> set = Load();
    ASSERT_TRUE(set);
    EXPECT_EQ(Keys(*set), (std::vector<std::string>{kGuidA, kGuidB}));
    Processor::AutoRef<Builder::Product> b = set->FindProduct(kGuidB);
    ASSERT_TRUE(b);
    EXPECT_EQ(Keys(*b), (std::vector<std::string>{kConfig1, kConfig2}));
    EXPECT_EQ(b->GetTitle().ToWide(), u"Title B");
    // A configuration found through the set leads back to the very product object that the set
    // holds, not to a copy.
    EXPECT_EQ(set->FindConfiguration(kConfig2)->GetProduct().Get(), b.Get());
}

// One guid in two files: the first file's texts, order and icons, the configurations of both.
TEST_F(Products, OneGuidInTwoFilesMerges)
{
    // The second file repeats the GUID with another description, order and program, so each check
    // below can tell which file an answer came from.
    Catalogue({{"one.xml", "<products>" +
                               Product(kGuidA, "<description>first</description><version>1</version>"
                                               "<language>en</language><order value='5'/>"
                                               "<icon size='16'>AAEC</icon>" +
                                                   Configuration(kConfig1, "<dosexe name='P'/>", "<priority>1</priority>")) +
                               "</products>"},
               {"two.xml", "<products>" +
                               Product(kGuidA, "<description>second</description><order value='9'/>" +
                                                   Configuration(kConfig1, "<dosexe name='Q'/>", "<priority>1</priority>") +
                                                   Configuration(kConfig2)) +
                               "</products>"}});
    Processor::AutoRef<Builder::Products> set = Load();
    ASSERT_TRUE(set);
    EXPECT_EQ(Keys(*set), std::vector<std::string>{kGuidA});
    Processor::AutoRef<Builder::Product> a = set->FindProduct(kGuidA);
    EXPECT_EQ(a->GetDescription().ToWide(), u"first");
    EXPECT_EQ(a->GetVersion().ToWide(), u"1");
    EXPECT_EQ(a->GetLanguage().ToWide(), u"en");
    // The 9 of the second file is not read, because a product that already exists only takes
    // configurations from a later element.
    EXPECT_EQ(Processor::Cast<Builder::ProductImplementationDetails>(a)->GetOrder(), 5u);
    // The file gives an icon of size 16 alone; asking for 32 must return nothing instead of the
    // nearest size.
    EXPECT_TRUE(a->GetIcon(16));
    EXPECT_FALSE(a->GetIcon(32));
    EXPECT_EQ(Keys(*a), (std::vector<std::string>{kConfig1, kConfig2}));
    // Equal priority: the first read stays.
    MediumDouble medium;
    // The menu text names the program, which shows that "P" of the first file won over "Q" of the
    // second.
    EXPECT_EQ(Processor::Cast<Builder::ConfigurationPlacement>(a->FindConfiguration(kConfig1))
                  ->GetLoaderMenuText(medium, medium)
                  .ToWide(),
              u"RUN /p1/P\nRESTART\n");
}

TEST_F(Products, AHigherPriorityReplacesInsideProductsOnly)
{
    std::string low = Configuration(kConfig1, "<dosexe name='LOW'/>", "<priority>1</priority>");
    std::string high = Configuration(kConfig1, "<dosexe name='HIGH'/>", "<priority>2</priority>");
    // Product A lists the low priority first and B the high one, so the outcome must not depend on
    // the order of reading. The "configurations" file has an even wider gap, 1 against 9, to show
    // that priority plays no part there.
    Catalogue({{"p.xml", "<products>" + Product(kGuidA, low + high) + Product(kGuidB, high + low) + "</products>"},
               {"c.xml", "<configurations>" + Configuration(kConfig2, "<dosexe name='LOW'/>", "<priority>1</priority>") +
                             Configuration(kConfig2, "<dosexe name='HIGH'/>", "<priority>9</priority>") +
                             "</configurations>"}});
    Processor::AutoRef<Builder::Products> set = Load();
    ASSERT_TRUE(set);
    // Returns the menu text, whose program name tells which of two configurations with the same
    // GUID was kept. A new medium for each call keeps one answer from affecting the next.
    auto program = [&](const std::string& product, const std::string& configuration) {
        Processor::AutoRef<Builder::Product> p = set->FindProduct(product);
        MediumDouble medium;
        return Processor::Cast<Builder::ConfigurationPlacement>(p->FindConfiguration(configuration))
            ->GetLoaderMenuText(medium, medium)
            .ToWide();
    };
    EXPECT_EQ(program(kGuidA, kConfig1), u"RUN /p1/HIGH\nRESTART\n");
    EXPECT_EQ(program(kGuidB, kConfig1), u"RUN /p1/HIGH\nRESTART\n");
    // The internal product keeps the first one read, so LOW stays in spite of the 9.
    EXPECT_EQ(program("", kConfig2), u"RUN /p1/LOW\nRESTART\n");
}

// The internal product: the later "configurations" file replaces the earlier one whole.
TEST_F(Products, TheLaterConfigurationsFileReplacesTheEarlier)
{
    // The "product" element inside a "configurations" root is not a configuration and is ignored,
    // so no listed product comes out of this file.
    Catalogue({{"c1.xml", "<configurations>" + Configuration(kConfig1) + "<product/></configurations>"},
               {"c2.xml", "<configurations>" + Configuration(kConfig2) + "</configurations>"}});
    Processor::AutoRef<Builder::Products> set = Load();
    ASSERT_TRUE(set);
    EXPECT_EQ(Keys(*set), std::vector<std::string>{""});
    Processor::AutoRef<Builder::Product> internal = set->FindProduct("");
    // The first file's configuration is gone: the second file's product takes the place of the
    // whole earlier one, without merging.
    EXPECT_EQ(Keys(*internal), std::vector<std::string>{kConfig2});
    EXPECT_TRUE(internal->GetTitle().IsEmpty());
    // The internal product has no order of its own and so must not offer to be sorted among the
    // others.
    EXPECT_FALSE(Processor::Cast<Builder::Sortable>(internal));
    // Its configurations sort with order 0.
    auto c = Processor::Cast<Builder::ConfigurationImplementationDetails>(internal->FindConfiguration(kConfig2));
    // The product's order fills the high half of the key and is 0 here, which leaves just the low
    // half.
    EXPECT_EQ(c->GetOrder(), 0x7FFFu);
}

TEST_F(Products, OrdersAndTheirComparison)
{
    // 70000 keeps its low 16 bits, 70000 - 65536 = 4464. Text that starts with no digit reads as
    // 0, while a missing element and an element without "value" both give 32767. 65535 is the
    // largest order that fits.
    const std::pair<std::string, uint32_t> cases[] = {
        {"<order value='70000'/>", 4464}, {"<order value='abc'/>", 0},   {"", 32767},
        {"<order/>", 32767},              {"<order value='12'/>", 12},   {"<order value='65535'/>", 65535},
    };
    for (const auto& k : cases) {
        Catalogue({{"p.xml", "<products>" + Product(kGuidA, k.first + Configuration(kConfig1)) + "</products>"}});
        // The set is a temporary that goes away after this statement; the product lives on through
        // the reference returned.
        Processor::AutoRef<Builder::Product> a = Load()->FindProduct(kGuidA);
        ASSERT_TRUE(a) << k.first;
        EXPECT_EQ(Processor::Cast<Builder::ProductImplementationDetails>(a)->GetOrder(), k.second) << k.first;
        // The configuration's sort key carries the product's order in its high half.
        EXPECT_EQ(Processor::Cast<Builder::ConfigurationImplementationDetails>(a->FindConfiguration(kConfig1))->GetOrder(),
                  (k.second << 16) | 0x7FFFu)
            << k.first;
    }
    // Gives A and B the same order. The empty "configurations" root still creates an internal
    // product, which serves as the partner without an order.
    Catalogue({{"p.xml", "<products>" + Product(kGuidA, "<order value='1'/>") + Product(kGuidB, "<order value='1'/>") +
                             "</products>"},
               {"c.xml", "<configurations/>"}});
    Processor::AutoRef<Builder::Products> set = Load();
    auto a = Processor::Cast<Builder::Sortable>(set->FindProduct(kGuidA));
    // Equal orders compare as 1.
    EXPECT_EQ(a->Compare(Processor::AutoRef<Processor::Interface>(set->FindProduct(kGuidB).Get())), 1u);
    // The internal product has no order to compare with, and the answer is then the value with all
    // bits set.
    EXPECT_EQ(a->Compare(Processor::AutoRef<Processor::Interface>(set->FindProduct("").Get())), 0xFFFFFFFFu);
}

TEST_F(Products, TheConfigurationClassFollowsItsChildren)
{
    // D1 and D2 each hold the children of two kinds, so they fix the order of the tests: "dosexe"
    // before "kernel", and "kernel64" before "pxeboot". D4 has only an "initrd", which calls for
    // no class.
    Catalogue({{"p.xml", "<products>" +
                             Product(kGuidA, Configuration("{00000000-0000-0000-0000-0000000000D1}",
                                                           "<dosexe name='P'/><kernel name='k'/>") +
                                                 Configuration("{00000000-0000-0000-0000-0000000000D2}",
                                                               "<kernel64 name='k'/><pxeboot name='x'/>") +
                                                 Configuration("{00000000-0000-0000-0000-0000000000D3}",
                                                               "<pxeboot name='x'/>") +
                                                 Configuration("{00000000-0000-0000-0000-0000000000D4}", "<initrd name='i'/>")) +
                             "</products>"}});
    Processor::AutoRef<Builder::Product> a = Load()->FindProduct(kGuidA);
    ASSERT_TRUE(a);
    // Tells "none", where the loader made no configuration, from "other", where one exists but
    // answers none of the three interfaces.
    auto is = [&](const char* guid) {
        Processor::AutoRef<Builder::Configuration> c = a->FindConfiguration(guid);
        return std::string(!c                                                ? "none"
                           : Processor::Cast<Builder::DosConfiguration>(c)   ? "dos"
                           : Processor::Cast<Builder::LinuxConfiguration>(c) ? "linux"
                           : Processor::Cast<Builder::PXEConfiguration>(c)   ? "pxe"
                                                                             : "other");
    };
    EXPECT_EQ(is("{00000000-0000-0000-0000-0000000000D1}"), "dos");
    EXPECT_EQ(is("{00000000-0000-0000-0000-0000000000D2}"), "linux");
    EXPECT_EQ(is("{00000000-0000-0000-0000-0000000000D3}"), "pxe");
    // A configuration of no known kind is left out without an error, and the other three of the
    // same product are still read.
    EXPECT_EQ(is("{00000000-0000-0000-0000-0000000000D4}"), "none");
}

// The product element is only the title; the rest is the root's.
TEST_F(Products, TheRootGuidForm)
{
    // Two product elements share the root's GUID. The first one makes the product from the root,
    // and the second finds it already there and is merged in as an ordinary element.
    Catalogue({{"p.xml", std::string("<products><guid>") + kGuidA + "</guid><icon size='32'>AAEC</icon>"
                             "<splash name='root.bmp'/>" + Configuration(kConfig1) +
                             "<product>Root title" + Configuration(kConfig2) + "</product>"
                             "<product>Later<splash name='later.bmp'/>" +
                             Configuration("{00000000-0000-0000-0000-0000000000C3}") + "</product></products>"}});
    Processor::AutoRef<Builder::Product> a = Load()->FindProduct(kGuidA);
    ASSERT_TRUE(a);
    // The title is the element's own text, without the text of the configuration nested in it, and
    // the later element's "Later" does not replace it.
    EXPECT_EQ(a->GetTitle().ToWide(), u"Root title");
    EXPECT_TRUE(a->GetIcon(32));
    // This form starts from order 0, not from the 32767 of a product that has its own "guid" and
    // no "order".
    EXPECT_EQ(Processor::Cast<Builder::ProductImplementationDetails>(a)->GetOrder(), 0u);
    // The first element's own configuration is not read; a later element's is.
    EXPECT_EQ(Keys(*a), (std::vector<std::string>{kConfig1, "{00000000-0000-0000-0000-0000000000C3}"}));
    // The first configuration was read from the root and so carries the root's splash name.
    EXPECT_EQ(Processor::Cast<Builder::ConfigurationPlacement>(a->FindConfiguration(kConfig1))->GetSplashName().ToWide(),
              u"root.bmp");
    // The merged element brings its own splash name, which applies to its own configurations only.
    EXPECT_EQ(Processor::Cast<Builder::ConfigurationPlacement>(a->FindConfiguration("{00000000-0000-0000-0000-0000000000C3}"))
                  ->GetSplashName()
                  .ToWide(),
              u"later.bmp");
}

// A guid text longer than 38 characters is kept as its first 38, and found by them.
TEST_F(Products, LongGuidTextsMergeByTheirStoredForm)
{
    // The first GUID text has 38 + 4 = 42 characters. If the search used the full text while the
    // set stored the cut one, the second file would make a new product instead of adding to the
    // first.
    Catalogue({{"one.xml", "<products>" + Product(std::string(kGuidA) + "tail", Configuration(kConfig1)) + "</products>"},
               {"two.xml", "<products>" + Product(kGuidA, Configuration(kConfig2)) + "</products>"}});
    Processor::AutoRef<Builder::Products> set = Load();
    EXPECT_EQ(Keys(*set), std::vector<std::string>{kGuidA});
    EXPECT_EQ(Keys(*set->FindProduct(kGuidA)), (std::vector<std::string>{kConfig1, kConfig2}));
}

// A bad product element is logged and skipped; the next one is read.
TEST_F(Products, ErrorsInsideAProductSkipOnlyThatElement)
{
    // Collects what is logged from here on, so that errors the loader swallows can still be
    // counted.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    // The broken elements stand before, between and after good ones, so an error that ended the
    // whole file would show in the keys.
    Catalogue({{"p.xml", "<products>"
                         "<product><title>no guid</title></product>"
                         "<product><guid>" +
                             std::string(kGuidB) + "</guid></product>" +  // no title
                             Product(kGuidA, Configuration(kConfig1)) +
                             // A broken configuration abandons the rest of this element.
                             Product(kGuidA, "<configuration><guid>short</guid><dosexe name='x'/></configuration>" +
                                                 Configuration(kConfig2)) +
                             Product("{CCCCCCCC-0000-0000-0000-000000000003}",
                                     "<configuration><title>x</title><pxeboot name='x'/></configuration>") +
                             "</products>"}});
    Processor::AutoRef<Builder::Products> set = Load();
    ASSERT_TRUE(set);
    // Neither B nor C appears: B fails in its constructor, and C fails while its configurations
    // are read, which is before the product is stored.
    EXPECT_EQ(Keys(*set), std::vector<std::string>{kGuidA});
    // The second element of A stops at its short GUID, so kConfig2 behind it is not read, while
    // kConfig1 from the first element stays in the product.
    EXPECT_EQ(Keys(*set->FindProduct(kGuidA)), std::vector<std::string>{kConfig1});
    // The missing title, the short guid and the configuration without its children.
    EXPECT_EQ(sink->Count(4, 105), 3u);
    EXPECT_EQ(sink->Errors().size(), 3u);
}

TEST_F(Products, ErrorsInAConfigurationsFileReachTheCaller)
{
    Catalogue({{"c.xml", "<configurations><configuration><guid>short</guid><dosexe name='x'/></configuration></configurations>"}});
    // The same short GUID that is only logged inside a product ends the whole load here, because
    // this kind of file is read outside the per-element try block.
    EXPECT_EQ(CommonTesting::CodeOf([&] { Load(); }), 105u);
}

// Binary XML reads like text, and paths are read against the directory given.
TEST_F(Products, BinaryFilesAndRelativePaths)
{
    // The tree is parsed from text and written out in binary form, so the file holds the same
    // product that the text tests use and only the encoding differs.
    std::unique_ptr<xml_parser::tag> root =
        BuilderTesting::Parse("<products>" + Product(kGuidA, Configuration(kConfig1, "<dosexe name='sub/P.EXE'/>")) +
                              "</products>");
    std::vector<uint8_t> binary;
    ASSERT_TRUE(xml_parser::write_binary(*root, binary).IsSuccess());
    Put("products/p.bxml", std::string(binary.begin(), binary.end()));
    Put("products/sub/P.EXE", "program");
    // Goes to LoadProductFile directly, without a catalogue, so that a directory can be given and
    // the path read relative to it.
    Processor::AutoRef<Builder::ProductsImpl> set = Builder::ProductsImpl::Create();
    Builder::LoadProductFile(set, u"products/p.bxml", m_directory.get());
    Processor::AutoRef<Builder::Product> a = set->FindProduct(kGuidA);
    ASSERT_TRUE(a);
    // The package files are found beside the product file.
    MediumDouble medium;
    medium.parameterless = true;
    Processor::Cast<Builder::ConfigurationPlacement>(a->FindConfiguration(kConfig1))->PlaceFiles(medium, medium);
    // The file names "sub/P.EXE" but the program lies in "products/sub". It is found only if the
    // path is read against the product file's folder and not against the directory passed in.
    ASSERT_EQ(medium.added.size(), 1u);
    // Comparing the contents shows that this very file was opened, not merely that some name was
    // added.
    EXPECT_EQ(medium.added[0].bytes, "program");
}

TEST_F(Products, TheSetupElementOfAProduct)
{
    // The configurations come in reverse GUID order and the first in that order, kConfig1, is
    // hidden, so the one that remains is kConfig2.
    Catalogue({{"p.xml", "<products>" +
                             Product(kGuidA, "<language>de</language><version>2</version><description>d</description>" +
                                                 Configuration(kConfig2) + Configuration(kConfig1, "<dosexe name='P'/>", "<hidden/>")) +
                             "</products>"}});
    Processor::AutoRef<Builder::Product> a = Load()->FindProduct(kGuidA);
    xml_parser::tag setup("setup");
    MediumDouble medium;
    Processor::Cast<Builder::ProductsSetupDetails>(a)->WriteSetup(medium, medium, setup);
    ASSERT_EQ(setup.child_count(), 1u);
    const xml_parser::tag& product = *setup.child(0);
    EXPECT_EQ(product.name(), "product");
    // Only the names are collected, to check the order of the children as well as their presence.
    std::vector<std::string> names;
    for (const auto& child : product.children())
        names.push_back(child->name());
    // The hidden configuration writes nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"language", "version", "guid", "title", "description", "icon",
                                                "configuration"}));
    EXPECT_EQ(product.find_child("guid")->get_text(), Common::WidenAscii(kGuidA));
    // Identifies the single configuration written as the visible one.
    EXPECT_EQ(product.find_child("configuration")->find_child("guid")->get_text(), Common::WidenAscii(kConfig2));
    std::string text;
    // The tree must also hold up as text: it is written with indentation and given to an XML
    // checker, and the text is printed if that reports an error.
    ASSERT_TRUE(xml_parser::write(setup, text, xml_parser::write_indent).IsSuccess());
    EXPECT_EQ(TestShell::XmlLint(text).status, 0) << text;
}

}  // namespace
