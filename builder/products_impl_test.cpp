#include "builder/products_impl.h"

#include "builder/configuration_impl.h"
#include "builder/medium.h"
#include "builder/testing/builder_fixture.h"
#include "common/testing/code_of.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BuilderTesting::TestProduct;
using Processor::AutoRef;
using Processor::InterfaceMetaClass;

struct InterfaceRow {
    const char* name;
    InterfaceMetaClass& meta;
    uint32_t number;
    std::vector<uint32_t> bases;
};

TEST(BuilderModel, InterfacesCarryTheirNumbersAndBases)
{
    const uint32_t kInterface = Processor::Interface::kInterfaceNumber;
    const uint32_t kContainer = 0x20122E10u;
    const InterfaceRow rows[] = {
        {"IfaceContainer", Processor::IfaceContainer::StaticMetaClass(), 0x20122E10u, {}},
        {"Configuration", Builder::Configuration::StaticMetaClass(), 0x0A46040Du, {kInterface}},
        {"DisplayableConfiguration", Builder::DisplayableConfiguration::StaticMetaClass(), 0x0A40980Du, {0x0A46040Du}},
        {"DosConfiguration", Builder::DosConfiguration::StaticMetaClass(), 0x4516980Du, {kInterface}},
        {"LinuxConfiguration", Builder::LinuxConfiguration::StaticMetaClass(), 0x34C5B80Du, {kInterface}},
        {"PXEConfiguration", Builder::PXEConfiguration::StaticMetaClass(), 0x447D480Du, {kInterface}},
        {"Product", Builder::Product::StaticMetaClass(), 0x2C68480Du, {kContainer}},
        {"Products", Builder::Products::StaticMetaClass(), 0x2266C80Du, {kContainer}},
        {"Sortable", Builder::Sortable::StaticMetaClass(), 0x2D06C40Du, {}},
        {"KernelParametersSetter", Builder::KernelParametersSetter::StaticMetaClass(), 0x2168B20Bu, {}},
        {"ConfigurationPlacement", Builder::ConfigurationPlacement::StaticMetaClass(), 0x244099C2u, {}},
        {"ProductsSetupDetails", Builder::ProductsSetupDetails::StaticMetaClass(), 0x0D1919C2u, {}},
        {"ConfigurationImplementationDetails", Builder::ConfigurationImplementationDetails::StaticMetaClass(),
         0x24F59483u, {}},
        {"ProductImplementationDetails", Builder::ProductImplementationDetails::StaticMetaClass(), 0x24F599C2u, {}},
        {"ConfigurationParameters", Builder::ConfigurationParameters::StaticMetaClass(), 0x2122040Du, {}},
        {"ConfigurationParametersSection", Builder::ConfigurationParametersSection::StaticMetaClass(), 0x2322040Du, {}},
    };
    for (const InterfaceRow& row : rows) {
        EXPECT_EQ(row.meta.Number(), row.number) << row.name;
        EXPECT_TRUE(row.meta.Name().empty()) << row.name;
        std::vector<uint32_t> bases;
        for (const InterfaceMetaClass* base : row.meta.Bases())
            bases.push_back(base->Number());
        EXPECT_EQ(bases, row.bases) << row.name;
    }
}

// Answers every question with itself under a meta class of another interface.
class WrongAnswer : public Processor::Interface {
public:
    Processor::QueryResult QueryInterface(uint32_t) override
    {
        Processor::QueryResult r;
        r.pointer = AutoRef<Processor::Interface>(this);
        r.metaClass = &Builder::Sortable::StaticMetaClass();
        return r;
    }
};

class BuilderObjects : public BuilderTesting::BuilderFixture {};

TEST_F(BuilderObjects, CastsFollowTheQueryProtocol)
{
    AutoRef<TestProduct> product = Processor::Create<TestProduct>(1);
    AutoRef<Builder::DisplayableConfigurationImpl> impl =
        BuilderTesting::ReadConfiguration(BuilderTesting::ConfigurationXml(""), product.Get());
    AutoRef<Builder::Configuration> configuration = BuilderTesting::AsConfiguration(impl);
    ASSERT_TRUE(configuration);

    // Every interface the configuration answers leads back to the same object.
    AutoRef<Builder::DisplayableConfiguration> displayable = Processor::Cast<Builder::DisplayableConfiguration>(configuration);
    ASSERT_TRUE(displayable);
    EXPECT_EQ(displayable->GetGuid(), configuration->GetGuid());
    EXPECT_EQ(Processor::Cast<Builder::Configuration>(displayable), configuration);
    EXPECT_TRUE(Processor::Cast<Builder::Sortable>(configuration));
    EXPECT_TRUE(Processor::Cast<Builder::ConfigurationImplementationDetails>(configuration));
    EXPECT_TRUE(Processor::Cast<Builder::ProductsSetupDetails>(configuration));
    // Not of these kinds.
    EXPECT_FALSE(Processor::Cast<Builder::Product>(configuration));
    EXPECT_FALSE(Processor::Cast<Builder::LinuxConfiguration>(configuration));
    EXPECT_FALSE(Processor::Cast<Builder::ConfigurationPlacement>(configuration));

    // An answer under another interface's meta class is no answer, and its reference is
    // given back.
    AutoRef<WrongAnswer> liar = Processor::Create<WrongAnswer>();
    EXPECT_FALSE(Processor::Cast<Builder::Product>(liar));
    EXPECT_FALSE(Processor::Cast<Builder::Configuration>(liar));
    EXPECT_EQ(liar->RefCount(), 1u);
    EXPECT_FALSE(Processor::Cast<Builder::Product>(AutoRef<Processor::Interface>()));
}

TEST_F(BuilderObjects, TheSetWalksProductsInByteOrderOfTheirGuids)
{
    AutoRef<Builder::ProductsImpl> set = Builder::ProductsImpl::Create();
    for (const char* guid : {"{b}", "{a}", "{B}"}) {
        AutoRef<TestProduct> p = Processor::Create<TestProduct>(0, guid);
        set->SetProduct(p->GetGuid(), p);
    }
    std::unique_ptr<Processor::InterfaceIterator> it = set->CreateIterator(AutoRef<Processor::Interface>());
    ASSERT_TRUE(it);
    auto current = [&] { return Processor::Cast<Builder::Product>(Processor::CurrentItem(*it))->GetGuid(); };
    EXPECT_EQ(current(), "{B}");  // upper case sorts first: bytes, not letters
    it->Prev();                   // at the first: stays
    EXPECT_EQ(current(), "{B}");
    it->Next();
    EXPECT_EQ(current(), "{a}");
    it->Next();
    EXPECT_EQ(current(), "{b}");
    it->Next();
    EXPECT_FALSE(it->IsValid());
    it->Next();  // at the end: stays
    EXPECT_FALSE(it->IsValid());
    EXPECT_EQ(CommonTesting::CodeOf([&] { Processor::CurrentItem(*it); }), 0x10001u);
    it->Prev();  // from the end to the last
    EXPECT_EQ(current(), "{b}");

    EXPECT_EQ(set->FindProduct("{a}")->GetGuid(), "{a}");
    EXPECT_FALSE(set->FindProduct("{A}"));
    EXPECT_EQ(set->Map().size(), 3u);
}

TEST_F(BuilderObjects, AnEmptySetHasNothingToWalkOrFind)
{
    AutoRef<Builder::ProductsImpl> set = Builder::ProductsImpl::Create();
    std::unique_ptr<Processor::InterfaceIterator> it = set->CreateIterator(AutoRef<Processor::Interface>());
    ASSERT_TRUE(it);
    EXPECT_FALSE(it->IsValid());
    EXPECT_FALSE(set->FindProduct(""));
    EXPECT_FALSE(set->FindConfiguration("{x}"));
    EXPECT_TRUE(set->Map().empty());
}

TEST_F(BuilderObjects, ConfigurationsAreFoundThroughTheirProducts)
{
    const std::string guid1 = "{00000000-0000-0000-0000-000000000001}";
    const std::string guid2 = "{00000000-0000-0000-0000-000000000002}";
    AutoRef<Builder::ProductsImpl> set = Builder::ProductsImpl::Create();
    AutoRef<TestProduct> first = Processor::Create<TestProduct>(1, "{p1}");
    AutoRef<TestProduct> second = Processor::Create<TestProduct>(2, "{p2}");
    AutoRef<Builder::DisplayableConfigurationImpl> c1 =
        BuilderTesting::ReadConfiguration(BuilderTesting::ConfigurationXml("", guid1), first.Get());
    AutoRef<Builder::DisplayableConfigurationImpl> c2 =
        BuilderTesting::ReadConfiguration(BuilderTesting::ConfigurationXml("", guid2), second.Get());
    first->Add(BuilderTesting::AsConfiguration(c1));
    second->Add(BuilderTesting::AsConfiguration(c2));
    set->SetProduct(first->GetGuid(), first);
    set->SetProduct(second->GetGuid(), second);

    AutoRef<Builder::Configuration> found = set->FindConfiguration(guid2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetProduct()->GetGuid(), "{p2}");
    EXPECT_FALSE(set->FindConfiguration("{00000000-0000-0000-0000-000000000003}"));

    // With a product as the item: that product's configurations.
    std::unique_ptr<Processor::InterfaceIterator> it = set->CreateIterator(AutoRef<Processor::Interface>(
        static_cast<Builder::Product*>(second.Get())));
    ASSERT_TRUE(it);
    ASSERT_TRUE(it->IsValid());
    EXPECT_EQ(Processor::Cast<Builder::Configuration>(Processor::CurrentItem(*it))->GetGuid(), guid2);
    it->Next();
    EXPECT_FALSE(it->IsValid());
    // With anything else: none.
    EXPECT_FALSE(set->CreateIterator(AutoRef<Processor::Interface>(BuilderTesting::AsConfiguration(c1).Get())));

    // An entry without a product stops the search with the null-reference error.
    set->SetProduct("{0}", AutoRef<Builder::Product>());
    EXPECT_EQ(CommonTesting::CodeOf([&] { set->FindConfiguration(guid2); }), 0x10001u);
}

TEST_F(BuilderObjects, CompareOrdersByProductThenByConfiguration)
{
    AutoRef<TestProduct> p1 = Processor::Create<TestProduct>(1, "{p1}");
    AutoRef<TestProduct> p2 = Processor::Create<TestProduct>(2, "{p2}");
    auto make = [&](TestProduct* p, const std::string& extra) {
        return BuilderTesting::AsConfiguration(BuilderTesting::ReadConfiguration(BuilderTesting::ConfigurationXml(extra), p));
    };
    auto asItem = [](const auto& ref) { return AutoRef<Processor::Interface>(ref.Get()); };
    struct Case {
        const char* what;
        AutoRef<Builder::Configuration> a;
        AutoRef<Builder::Configuration> b;
        uint32_t expected;
    } cases[] = {
        {"same product, no order", make(p1.Get(), ""), make(p1.Get(), ""), Builder::Sortable::kEqual},
        {"own order 5 against 6", make(p1.Get(), "<order value='5'/>"), make(p1.Get(), "<order value='6'/>"),
         Builder::Sortable::kLess},
        {"own order 6 against 5", make(p1.Get(), "<order value='6'/>"), make(p1.Get(), "<order value='5'/>"),
         Builder::Sortable::kGreater},
        {"an order below 32767 comes before none", make(p1.Get(), "<order value='100'/>"), make(p1.Get(), ""),
         Builder::Sortable::kLess},
        {"product 1 before product 2 whatever the own orders", make(p1.Get(), "<order value='65535'/>"),
         make(p2.Get(), "<order value='0'/>"), Builder::Sortable::kLess},
        {"an order past 16 bits stays within its product", make(p1.Get(), "<order value='70000'/>"),
         make(p2.Get(), "<order value='0'/>"), Builder::Sortable::kLess},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.a && c.b) << c.what;
        EXPECT_EQ(Processor::Cast<Builder::Sortable>(c.a)->Compare(asItem(c.b)), c.expected) << c.what;
    }

    AutoRef<Builder::Configuration> configuration = make(p1.Get(), "");
    AutoRef<Builder::Sortable> asSortable = Processor::Cast<Builder::Sortable>(configuration);
    EXPECT_EQ(asSortable->Compare(AutoRef<Processor::Interface>(static_cast<Builder::Product*>(p1.Get()))),
              Builder::Sortable::kNotComparable);
    EXPECT_EQ(asSortable->Compare(AutoRef<Processor::Interface>()), Builder::Sortable::kNotComparable);
    EXPECT_EQ(Processor::Cast<Builder::Sortable>(AutoRef<Processor::Interface>(static_cast<Builder::Product*>(p1.Get())))
                  ->Compare(asItem(configuration)),
              Builder::Sortable::kNotComparable);
}

}  // namespace
