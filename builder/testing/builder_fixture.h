#pragma once
// What the builder's tests share: a fresh state directory per test (the registry store and
// the agent's temporary folder live there), the agent's own resource file and the catalogue
// texts the builder uses, read from resources/ of the source tree, a product to own
// configurations, and reading XML text into a tag tree. Tests only.
#include "builder/configuration_impl.h"
#include "builder/medium.h"
#include "builder/product.h"
#include "builder/sortable.h"
#include "common/message_catalogue.h"
#include "common/resource.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace BuilderTesting {

inline std::string SourceDir()
{
    const char* dir = std::getenv("AGENT_SOURCE_DIR");
    return dir ? dir : ".";
}

// The texts of the given numbers as resources/catalogue.tsv holds them.
inline std::map<uint32_t, std::u16string> CatalogueTexts(const std::vector<uint32_t>& numbers)
{
    std::map<uint32_t, std::u16string> out;
    std::ifstream file(SourceDir() + "/resources/catalogue.tsv");
    std::string line;
    while (std::getline(file, line)) {
        size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos)
            continue;
        uint32_t number = static_cast<uint32_t>(std::stoul(line.substr(0, tab)));
        for (uint32_t wanted : numbers)
            if (wanted == number)
                out[number] = Common::Utf8ToWide(line.substr(tab + 1));
    }
    return out;
}

// The catalogue numbers the builder's messages use.
inline std::vector<uint32_t> BuilderTextNumbers() { return {266, 695, 784, 999, 1014, 1168, 1205, 1479, 1480}; }

inline std::unique_ptr<xml_parser::tag> Parse(const std::string& xml)
{
    std::unique_ptr<xml_parser::tag> root;
    xml_parser::parse_error why;
    EXPECT_TRUE(xml_parser::parse(root, xml.data(), xml.size(), &why)) << why.message << "\n" << xml;
    return root;
}

class BuilderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("builder-"));
        std::string resources = CommonTesting::ReadFile(SourceDir() + "/resources/resource.xml");
        ASSERT_FALSE(resources.empty());
        ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(resources.data()), resources.size())
                        .IsSuccess());
        ASSERT_TRUE(CommonTesting::LoadCatalogue(CatalogueTexts(BuilderTextNumbers())).IsSuccess());
    }
    void TearDown() override
    {
        Common::Resource::Reset();
        m_state.Remove();
    }

    CommonTesting::StateDir m_state;
};

// A product that owns configurations: the order, the configurations by GUID text.
class TestProduct : public Builder::Product, public Builder::Sortable, public Builder::ProductImplementationDetails {
public:
    explicit TestProduct(uint16_t order = 0, std::string guid = "{product}") : m_order(order), m_guid(guid) {}

    Processor::QueryResult QueryInterface(uint32_t number) override
    {
        return Processor::QueryFor<Builder::Product, Processor::IfaceContainer, Builder::Sortable,
                                   Builder::ProductImplementationDetails>(this, number);
    }
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(const Processor::AutoRef<Processor::Interface>&) override
    {
        return Processor::PairedStlIterator(m_configurations,
                                            Processor::AutoRef<const Processor::RefObject>(static_cast<Builder::Product*>(this)));
    }
    Processor::String GetTitle() const override { return Processor::String(u"title"); }
    Processor::String GetDescription() const override { return Processor::String(); }
    Processor::AutoRef<Processor::Binary> GetIcon(uint32_t) const override { return {}; }
    std::string GetGuid() const override { return m_guid; }
    Processor::String GetVersion() const override { return Processor::String(); }
    Processor::String GetLanguage() const override { return Processor::String(); }
    Processor::AutoRef<Processor::Interface> GetReservedObject() const override { return {}; }
    Processor::AutoRef<Builder::Configuration> FindConfiguration(const std::string& key) const override
    {
        auto it = m_configurations.find(key);
        return it == m_configurations.end() ? Processor::AutoRef<Builder::Configuration>() : it->second;
    }
    uint32_t Compare(const Processor::AutoRef<Processor::Interface>& other) override
    {
        return Builder::CompareOrder<Builder::ProductImplementationDetails>(m_order, other);
    }
    uint32_t GetOrder() const override { return m_order; }

    void Add(const Processor::AutoRef<Builder::Configuration>& configuration)
    {
        m_configurations[configuration->GetGuid()] = configuration;
    }
    uint16_t Order() const { return m_order; }

private:
    uint16_t m_order;
    std::string m_guid;
    std::map<std::string, Processor::AutoRef<Builder::Configuration>> m_configurations;
};

// A displayable configuration read from XML text, of the product's order; raises what the
// reader raises.
inline Processor::AutoRef<Builder::DisplayableConfigurationImpl> ReadConfiguration(const std::string& xml,
                                                                                   TestProduct* product,
                                                                                   i_dir* directory = nullptr)
{
    std::unique_ptr<xml_parser::tag> root = Parse(xml);
    if (!root)
        return {};
    return Processor::Create<Builder::DisplayableConfigurationImpl>(product, *root, directory, Processor::String(),
                                                                    product ? product->Order() : uint16_t(0));
}

// The same object seen as a Configuration.
inline Processor::AutoRef<Builder::Configuration> AsConfiguration(
    const Processor::AutoRef<Builder::DisplayableConfigurationImpl>& c)
{
    return Processor::Cast<Builder::Configuration>(static_cast<Builder::DisplayableConfiguration*>(c.Get()));
}

// A minimal configuration element with the required children and what `extra` adds.
inline std::string ConfigurationXml(const std::string& extra, const std::string& guid = "{00000000-0000-0000-0000-000000000001}")
{
    return "<configuration><guid>" + guid +
           "</guid><statustext>status</statustext><title>T</title><description>D</description>" + extra +
           "</configuration>";
}

// A medium writer and file placer that record what they are given and place every file
// under "placed<number>/".
class RecordingMedium : public Builder::MediumWriter, public Builder::FilePlacer {
public:
    void AddFile(const Builder::FilePtr&, const std::u16string& path) override { added.push_back(path); }
    Processor::String GetPathPrefix() override { return Processor::String(u"/media/"); }
    i_dir* GetBuilderDirectory() override { return builder; }
    Processor::String PlaceTargetFile(const std::u16string& name, const std::u16string& target, uint32_t) override
    {
        return Processor::String(u"t/" + name + u"/" + target);
    }
    Processor::String PlaceFile(const std::u16string& name, uint32_t number) override
    {
        return Processor::String(u"placed" + Common::WidenAscii(std::to_string(number)) + u"/" + name);
    }

    std::vector<std::u16string> added;
    i_dir* builder = nullptr;
};

}  // namespace BuilderTesting
