#include "builder/media_builder_manager_impl.h"

#include "builder/configuration.h"
#include "builder/product.h"
#include "builder/product_impl.h"
#include "fs/file_system.h"

#include <memory>

namespace MediaBuilderManagement {

namespace {

const size_t kBracedGuidLength = 38;

// A braced GUID text: 38 characters whose inner 36 are the GUID's text form.
bool ParseBracedGuid(const std::string& text, Common::GUID& guid)
{
    return text.size() == kBracedGuidLength && Common::Guid::Parse(guid, text.substr(1, Common::Guid::kTextLength));
}

template <class T>
Processor::AutoRef<T> CurrentAs(const Processor::InterfaceIterator& it)
{
    Processor::AutoRef<T> item = Processor::Cast<T>(Processor::CurrentItem(it));
    if (!item)
        Processor::ThrowNullReference();
    return item;
}

std::list<ProductConfiguration> ConfigurationsOf(Builder::Product& product)
{
    std::list<ProductConfiguration> out;
    std::unique_ptr<Processor::InterfaceIterator> it = product.CreateIterator(Processor::AutoRef<Processor::Interface>());
    for (; it && it->IsValid(); it->Next()) {
        Processor::AutoRef<Builder::Configuration> configuration = CurrentAs<Builder::Configuration>(*it);
        ProductConfiguration record;
        if (!ParseBracedGuid(configuration->GetGuid(), record.ID))
            continue;
        record.Title = configuration->GetBootableTitle().ToWide();
        record.Description = configuration->GetBootableDescription().ToWide();
        record.Version = configuration->GetConfirmation().ToWide();
        out.push_back(record);
    }
    return out;
}

ProductList ProductsOf(Builder::Products& products)
{
    ProductList out;
    std::unique_ptr<Processor::InterfaceIterator> it = products.CreateIterator(Processor::AutoRef<Processor::Interface>());
    for (; it && it->IsValid(); it->Next()) {
        Processor::AutoRef<Builder::Product> product = CurrentAs<Builder::Product>(*it);
        Product record;
        record.Configurations = ConfigurationsOf(*product);
        // A product without a usable GUID goes with its configurations.
        if (!ParseBracedGuid(product->GetGuid(), record.ID))
            continue;
        record.Title = product->GetTitle().ToWide();
        record.Description = product->GetDescription().ToWide();
        record.Version = product->GetVersion().ToWide();
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace

MediaBuilderManagerImpl::MediaBuilderManagerImpl() { Register<MediaBuilderManager>(this); }

std::string MediaBuilderManagerImpl::GetName() const
{
    static const std::string name(kMediaBuilderManagerName);
    return name;
}

Common::Error MediaBuilderManagerImpl::GetProducts(ProductList& products) const
{
    // The caller's own records stay in front; what is found goes behind them.
    try {
        std::unique_ptr<i_dir> current = OpenCurrentDirectory();
        Processor::AutoRef<Builder::Products> loaded = Builder::LoadProducts(current.get());
        if (!loaded)
            return Common::Error::NoError();
        ProductList found = ProductsOf(*loaded);
        products.splice(products.end(), found);
    } catch (const Common::Error& e) {
        products.clear();
        return e;
    }
    return Common::Error::NoError();
}

void AddMediaBuilderManager(Core::ComponentList& list)
{
    Core::ComponentListEntry entry;
    std::unique_ptr<MediaBuilderManagerImpl> component(new MediaBuilderManagerImpl);
    entry.stub.reset(new MediaBuilderManagerComponentStub(component.get()));
    entry.component = std::move(component);
    list.push_back(std::move(entry));
}

}  // namespace MediaBuilderManagement
