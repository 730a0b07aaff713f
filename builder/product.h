#pragma once
// The products of the builder's object model and the set of them.
//
// A product is a container of configurations (Processor::IfaceContainer): CreateIterator
// with an empty item walks its configurations in ascending byte order of their GUID texts.
// The set (Builder::Products) walks its products the same way by theirs; with a product as
// the item it gives that product's iterator. Lookups answer an empty reference when nothing
// matches and never raise.
#include "builder/configuration.h"
#include "processor/iterator.h"

#include <cstdint>
#include <string>

namespace Builder {

class Product : public Processor::IfaceContainer {
    PROCESSOR_INTERFACE(Product, 0x2C68480Du, Processor::IfaceContainer)
public:
    virtual Processor::String GetTitle() const = 0;
    virtual Processor::String GetDescription() const = 0;
    virtual Processor::AutoRef<Processor::Binary> GetIcon(uint32_t size) const = 0;
    // The "guid" text narrowed, braces included.
    virtual std::string GetGuid() const = 0;
    virtual Processor::String GetVersion() const = 0;
    virtual Processor::String GetLanguage() const = 0;
    // Always empty; the slot keeps the later operations in place.
    virtual Processor::AutoRef<Processor::Interface> GetReservedObject() const = 0;
    // The configuration whose GUID text equals the key byte for byte.
    virtual Processor::AutoRef<Configuration> FindConfiguration(const std::string& key) const = 0;
};

class Products : public Processor::IfaceContainer {
    PROCESSOR_INTERFACE(Products, 0x2266C80Du, Processor::IfaceContainer)
public:
    virtual Processor::AutoRef<Product> FindProduct(const std::string& key) const = 0;
    // The first product, in iteration order, that has the configuration. An item of the set
    // that is not a product stops the search with the null-reference error.
    virtual Processor::AutoRef<Configuration> FindConfiguration(const std::string& key) const = 0;
};

class ProductImplementationDetails : public Processor::Interface {
    PROCESSOR_INTERFACE(ProductImplementationDetails, 0x24F599C2u)
public:
    // The product's 16-bit order, zero-extended.
    virtual uint32_t GetOrder() const = 0;
};

}  // namespace Builder
