// Feeds arbitrary bytes, read as an XML document, to the configuration reader: the root
// element is read as a displayable configuration of a product. Nothing may crash or leak;
// a configuration that reads must answer every getter, check its parameters and describe
// itself in a setup document.
#include "builder/configuration_impl.h"
#include "builder/medium.h"
#include "common/xml/xml_parser.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

class FuzzProduct : public Builder::Product {
public:
    Processor::QueryResult QueryInterface(uint32_t number) override
    {
        return Processor::QueryFor<Builder::Product, Processor::IfaceContainer>(this, number);
    }
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(const Processor::AutoRef<Processor::Interface>&) override
    {
        return nullptr;
    }
    Processor::String GetTitle() const override { return Processor::String(); }
    Processor::String GetDescription() const override { return Processor::String(); }
    Processor::AutoRef<Processor::Binary> GetIcon(uint32_t) const override { return {}; }
    std::string GetGuid() const override { return "{fuzz}"; }
    Processor::String GetVersion() const override { return Processor::String(); }
    Processor::String GetLanguage() const override { return Processor::String(); }
    Processor::AutoRef<Processor::Interface> GetReservedObject() const override { return {}; }
    Processor::AutoRef<Builder::Configuration> FindConfiguration(const std::string&) const override { return {}; }
};

class FuzzMedium : public Builder::MediumWriter, public Builder::FilePlacer {
public:
    void AddFile(const Builder::FilePtr&, const std::u16string&) override {}
    Processor::String GetPathPrefix() override { return Processor::String(u"/"); }
    i_dir* GetBuilderDirectory() override { return nullptr; }
    Processor::String PlaceTargetFile(const std::u16string& name, const std::u16string&, uint32_t) override
    {
        return Processor::String(name);
    }
    Processor::String PlaceFile(const std::u16string& name, uint32_t) override { return Processor::String(name); }
};

void Exercise(Builder::DisplayableConfigurationImpl& c)
{
    if (c.GetGuid().size() != 38)
        std::abort();
    c.GetStatusText();
    c.GetAsciiTitle();
    c.GetAsciiConfirmation();
    c.GetInitrd();
    c.GetDirectoryFiles();
    c.GetRamdiskFiles();
    c.GetIcon(32);
    c.HasFeature("a");
    c.Compare(Processor::AutoRef<Processor::Interface>(static_cast<Builder::DisplayableConfiguration*>(&c)));
    for (const auto& p : c.GetParameters()) {
        p->Validate();
        p->GetForm();
        p->GetSmallIcon();
        p->GetChildren();
    }
    Processor::AutoRef<FuzzMedium> medium = Processor::Create<FuzzMedium>();
    xml_parser::tag setup("configuration");
    c.WriteSetup(*medium, *medium, setup);
    std::string text;
    xml_parser::write(setup, text, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<xml_parser::tag> root;
    if (!xml_parser::parse(root, data, size))
        return 0;
    Processor::AutoRef<FuzzProduct> product = Processor::Create<FuzzProduct>();
    try {
        Processor::AutoRef<Builder::DisplayableConfigurationImpl> c = Processor::Create<Builder::DisplayableConfigurationImpl>(
            product.Get(), *root, nullptr, Processor::String(u"splash"), uint16_t(3));
        Exercise(*c);
    } catch (const Common::Error&) {
    }
    return 0;
}
