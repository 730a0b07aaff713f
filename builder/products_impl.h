#pragma once
// ProductsImpl: the set of products, keyed by the products' GUID texts (braces included)
// and walked in ascending byte order of them. One entry per key: storing a product under a
// key that is taken replaces the product there.
#include "builder/product.h"

#include <map>
#include <string>

namespace Builder {

class ProductsImpl : public Products {
public:
    typedef std::map<std::string, Processor::AutoRef<Product>> ProductMap;

    // An empty set.
    static Processor::AutoRef<ProductsImpl> Create();

    Processor::QueryResult QueryInterface(uint32_t number) override;

    // With an empty item: the products. With a product: that product's configurations. With
    // anything else: none.
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(const Processor::AutoRef<Processor::Interface>& item) override;
    Processor::AutoRef<Product> FindProduct(const std::string& key) const override;
    Processor::AutoRef<Configuration> FindConfiguration(const std::string& key) const override;

    // Stores the product under the key (normally its GetGuid).
    void SetProduct(const std::string& key, const Processor::AutoRef<Product>& product);
    const ProductMap& Map() const { return m_products; }

private:
    ProductsImpl() = default;
    ~ProductsImpl() override = default;

    ProductMap m_products;
};

}  // namespace Builder
