#include "builder/products_impl.h"

namespace Builder {

Processor::AutoRef<ProductsImpl> ProductsImpl::Create()
{
    return Processor::AutoRef<ProductsImpl>(new ProductsImpl, Processor::kAdopt);
}

Processor::QueryResult ProductsImpl::QueryInterface(uint32_t number)
{
    return Processor::QueryFor<Products, Processor::IfaceContainer>(this, number);
}

std::unique_ptr<Processor::InterfaceIterator> ProductsImpl::CreateIterator(
    const Processor::AutoRef<Processor::Interface>& item)
{
    if (!item)
        return Processor::PairedStlIterator(m_products, Processor::AutoRef<const Processor::RefObject>(this));
    Processor::AutoRef<Product> product = Processor::Cast<Product>(item);
    if (!product)
        return nullptr;
    return product->CreateIterator(Processor::AutoRef<Processor::Interface>());
}

Processor::AutoRef<Product> ProductsImpl::FindProduct(const std::string& key) const
{
    auto it = m_products.find(key);
    return it == m_products.end() ? Processor::AutoRef<Product>() : it->second;
}

Processor::AutoRef<Configuration> ProductsImpl::FindConfiguration(const std::string& key) const
{
    std::unique_ptr<Processor::InterfaceIterator> it =
        Processor::PairedStlIterator(m_products, Processor::AutoRef<const Processor::RefObject>(this));
    for (; it->IsValid(); it->Next()) {
        Processor::AutoRef<Product> product = Processor::Cast<Product>(Processor::CurrentItem(*it));
        Processor::AutoRef<Configuration> found = product->FindConfiguration(key);
        if (found)
            return found;
    }
    return Processor::AutoRef<Configuration>();
}

void ProductsImpl::SetProduct(const std::string& key, const Processor::AutoRef<Product>& product)
{
    m_products[key] = product;
}

}  // namespace Builder
