#pragma once
// The installed products and the files that describe them. A product file is an XML
// document (text or binary form). Its root decides its kind:
//
//   <configurations>                     the configurations of the internal product, kept
//     <configuration>..</configuration>  under the empty key; a later such file replaces
//   </configurations>                    an earlier one whole
//
//   <products>                           any other root name: a list of products
//     <product>
//       <guid>{38 characters}</guid>     required (else the root's "guid", below)
//       <title>..</title>                required
//       <description/> <version/> <language/>
//       <order value="5"/>               16 bits, the low ones of the number; 32767 when
//                                        absent, 0 when the value starts with no digit
//       <splash name=".."/>              handed to each configuration made here
//       <icon size="32">..</icon>
//       <configuration>..</configuration>   DOS ("dosexe"), Linux ("kernel" or
//     </product>                            "kernel64") or PXE ("pxeboot"); others ignored
//   </products>
//
// Root-guid form: a "product" without "guid" under a root that has one is the title of the
// root's product (its text); the guid, icons, "splash" and "configuration" children are the
// root's, the order 0.
//
// Merging: a product is keyed by its guid text narrowed to bytes and cut to 38 characters,
// the form its GetGuid gives. A second element of a key adds its configurations to the
// product made first (whose texts, order and icons stay). Inside a product a configuration
// of a GUID text already there replaces it only with a strictly greater priority; inside
// the internal product the first one read stays.
//
// Failures: a file that cannot be read or is no XML adds nothing. An error while a product
// element is read (a missing title, a malformed configuration) is logged at level 4 and
// that element is skipped; a product being made is not stored, configurations already added
// to an existing one stay. Errors inside a "configurations" file reach the caller.
#include "builder/icon_reader.h"
#include "builder/medium.h"
#include "builder/product.h"
#include "builder/products_impl.h"
#include "builder/sortable.h"
#include "common/xml/xml_parser.h"
#include "fs/i_dir.h"

#include <cstdint>
#include <map>
#include <string>

namespace Builder {

// The configuration class that the element's children call for ("dosexe" first, then
// "kernel" or "kernel64", then "pxeboot"), made for the product; empty for none of them.
Processor::AutoRef<Configuration> CreateConfiguration(Product* product, const xml_parser::tag& element,
                                                      i_dir* directory, const Processor::String& splashName,
                                                      uint16_t productOrder);

// The configurations of a product by GUID text, walked in byte order of the texts.
typedef std::map<std::string, Processor::AutoRef<Configuration>> ConfigurationMap;

class ProductImplBase : public Product, public ProductsSetupDetails {
public:
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(const Processor::AutoRef<Processor::Interface>& item) override;
    Processor::AutoRef<Configuration> FindConfiguration(const std::string& key) const override;
    Processor::AutoRef<Processor::Interface> GetReservedObject() const override { return {}; }

    // A configuration of this product made from the element, of the product's order.
    virtual Processor::AutoRef<Configuration> CreateConfiguration(const xml_parser::tag& element, i_dir* directory,
                                                                  const Processor::String& splashName);

    // Adds the "configuration" children of the element, with the splash name of its
    // "splash" child, by the merge rule of products.
    void LoadElement(const xml_parser::tag& element, i_dir* directory);

    const ConfigurationMap& Configurations() const { return m_configurations; }

protected:
    explicit ProductImplBase(uint16_t order) : m_order(order) {}
    ~ProductImplBase() override;

    ConfigurationMap m_configurations;
    uint16_t m_order;
};

class ProductImpl : public ProductImplBase,
                    public IconReader,
                    public Sortable,
                    public ProductImplementationDetails {
public:
    // Reads a "product" element with its own "guid"; a missing "title" raises
    // Processor::Error 105.
    explicit ProductImpl(const xml_parser::tag& product);
    // The root-guid form: the element's text is the title, guid and icons are the root's.
    ProductImpl(const xml_parser::tag& product, const xml_parser::tag& root);

    Processor::QueryResult QueryInterface(uint32_t number) override;

    Processor::String GetTitle() const override { return m_title; }
    Processor::String GetDescription() const override { return m_description; }
    Processor::AutoRef<Processor::Binary> GetIcon(uint32_t size) const override { return IconReader::GetIcon(size); }
    std::string GetGuid() const override { return m_guid; }
    Processor::String GetVersion() const override { return m_version; }
    Processor::String GetLanguage() const override { return m_language; }

    // Against another product's order.
    uint32_t Compare(const Processor::AutoRef<Processor::Interface>& other) override;
    uint32_t GetOrder() const override { return m_order; }

    // A "product" element with "language", "version", "guid", "title", "description", the
    // icons and each configuration's own description, in GUID order.
    void WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& parent) override;

protected:
    ~ProductImpl() override;

private:
    std::string m_guid;
    Processor::String m_title;
    Processor::String m_description;
    Processor::String m_version;
    Processor::String m_language;
};

// The product of a "configurations" file: configurations only, no texts, icons or order.
class InternalProduct : public Product {
public:
    InternalProduct() = default;

    Processor::QueryResult QueryInterface(uint32_t number) override;
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(const Processor::AutoRef<Processor::Interface>& item) override;
    Processor::String GetTitle() const override { return Processor::String(); }
    Processor::String GetDescription() const override { return Processor::String(); }
    Processor::AutoRef<Processor::Binary> GetIcon(uint32_t) const override { return {}; }
    std::string GetGuid() const override { return std::string(); }
    Processor::String GetVersion() const override { return Processor::String(); }
    Processor::String GetLanguage() const override { return Processor::String(); }
    Processor::AutoRef<Processor::Interface> GetReservedObject() const override { return {}; }
    Processor::AutoRef<Configuration> FindConfiguration(const std::string& key) const override;

    // Adds the "configuration" children of the root; the first of a GUID text stays.
    void Load(const xml_parser::tag& root, i_dir* directory);

protected:
    ~InternalProduct() override;

private:
    ConfigurationMap m_configurations;
};

// The key of a product: its guid text narrowed byte by byte, at most its first 38 characters.
std::string ProductKey(const std::u16string& guidText);

// Reads one product file into the set: `path` relative to `directory` (the process's
// current directory when it is null or no directory).
void LoadProductFile(const Processor::AutoRef<ProductsImpl>& products, const std::u16string& path, i_dir* directory);

// The products of the files the product catalogue lists (builder/product_catalogue.h),
// read anew; empty, not an empty set, when the catalogue lists none. Registry failures and
// the errors of "configurations" files are raised.
Processor::AutoRef<Products> LoadProducts(i_dir* directory);

}  // namespace Builder
