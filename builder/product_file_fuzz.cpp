// Feeds arbitrary bytes to the product loader as one product file (text or binary XML):
// whatever it stores must answer its getters, iterate, compare, describe itself in a setup
// document and give each configuration's menu text. Nothing may crash or leak.
#include "builder/configuration.h"
#include "builder/medium.h"
#include "builder/product_impl.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "fs/winnt_dir.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Stands in for both the writer and the placer: added files are dropped, there is no builder
// directory, and placed names come back as plain text built from the arguments, so nothing is
// written to a medium.
class FuzzMedium : public Builder::MediumWriter, public Builder::FilePlacer {
public:
    void AddFile(const Builder::FilePtr&, const std::u16string&) override {}
    Processor::String GetPathPrefix() override { return Processor::String(u"/"); }
    i_dir* GetBuilderDirectory() override { return nullptr; }
    Processor::String PlaceTargetFile(const std::u16string& name, const std::u16string& target, uint32_t) override
    {
        return Processor::String(name + u"/" + target);
    }
    Processor::String PlaceFile(const std::u16string& name, uint32_t) override { return Processor::String(name); }
};

void Exercise(Builder::Product& product, FuzzMedium& medium)
{
    product.GetTitle();
    product.GetIcon(16);
    std::string guid = product.GetGuid();
    // A product's GUID text may be shorter than 38 characters, and is empty for the internal
    // product, but ProductKey cuts it at 38, so a longer one means the cut was missed.
    if (guid.size() > 38)
        std::abort();
    std::unique_ptr<Processor::InterfaceIterator> it = product.CreateIterator({});
    for (; it && it->IsValid(); it->Next()) {
        Processor::AutoRef<Builder::Configuration> c = Processor::Cast<Builder::Configuration>(Processor::CurrentItem(*it));
        // Configurations are stricter than products: their GUID text has exactly 38 characters,
        // and the product must find each one under the text it reports.
        if (!c || c->GetGuid().size() != 38 || !product.FindConfiguration(c->GetGuid()))
            std::abort();
        Processor::AutoRef<Builder::ConfigurationPlacement> placement = Processor::Cast<Builder::ConfigurationPlacement>(c);
        if (!placement)
            std::abort();
        // A Common::Error is an accepted answer to odd input here; another kind of exception would
        // leave the function and end the run.
        try {
            placement->GetLoaderMenuText(medium, medium);
        } catch (const Common::Error&) {
        }
        placement->GetBootAction();
        placement->GetTitle();
    }
    // The internal product does not answer this interface, so only listed products write a setup
    // element.
    if (auto setup = Processor::Cast<Builder::ProductsSetupDetails>(Processor::AutoRef<Processor::Interface>(&product))) {
        xml_parser::tag root("setup");
        try {
            setup->WriteSetup(medium, medium, root);
        } catch (const Common::Error&) {
        }
        std::string text;
        // Turning the tree into text runs the writer over whatever strings the input put into it.
        xml_parser::write(root, text, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once and kept for the whole run; each input overwrites the same file, while the product
    // set below is new each time, so no products carry over.
    static CommonTesting::TempDir folder("product_fuzz_");
    static std::unique_ptr<i_dir> directory(new winnt_dir(folder.Path()));
    CommonTesting::WriteFile(folder.Path() + "/products.xml", std::string(reinterpret_cast<const char*>(data), size));
    Processor::AutoRef<Builder::ProductsImpl> products = Builder::ProductsImpl::Create();
    try {
        Builder::LoadProductFile(products, u"products.xml", directory.get());
    } catch (const Common::Error&) {
        return 0;  // errors of a "configurations" file reach the caller
    }
    Processor::AutoRef<FuzzMedium> medium = Processor::Create<FuzzMedium>();
    for (const auto& entry : products->Map()) {
        // The map key and the product's own GUID must agree, or a later element of the same
        // product would not merge with it.
        if (entry.first != entry.second->GetGuid())
            std::abort();
        Exercise(*entry.second, *medium);
    }
    return 0;
}
