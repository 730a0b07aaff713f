#pragma once
// The boot-media builder as component 192 "MediaBuilderManager" serves it: which products
// and boot configurations of this machine can go onto a bootable medium. The interface
// MediaBuilderManagement::MediaBuilderManager, its records and the server stub.
//
// Method (interface version 1, lowest 1):
//   1 "GetProducts"   "products" (mode 0, in and out): list of Product
// The reply's "products" holds what the request carried in it, followed by the products
// found, each with its configurations. A method number other than 1 throws 0xAD000B before
// any argument is read. The stub does not own the component.
//
// Records, fields in this order, all of field version 0:
//   ProductConfiguration  "ID" GUID, "Title", "Description", "Version" (wide texts)
//   Product               "ID" GUID, "Title", "Description", "Version",
//                         "Configurations" (a "list" of "item" ProductConfiguration)
// A GUID is written as its text without braces.
#include "binding/component_info.h"
#include "binding/routine.h"
#include "common/guid.h"
#include "serialization/generic_forms.h"

#include <cstdint>
#include <list>
#include <string>

namespace MediaBuilderManagement {

struct ProductConfiguration {
    Common::GUID ID;
    std::u16string Title;        // the bootable title
    std::u16string Description;  // the bootable description
    std::u16string Version;      // the confirmation text

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const ProductConfiguration& a, const ProductConfiguration& b);
};

struct Product {
    Common::GUID ID;
    std::u16string Title;
    std::u16string Description;
    std::u16string Version;
    std::list<ProductConfiguration> Configurations;

    void Save(Serialization::Serializer& s) const;
    void Load(Serialization::Deserializer& d);
    friend bool operator==(const Product& a, const Product& b);
};

typedef std::list<Product> ProductList;

class MediaBuilderManager {
public:
    // Appends the installed products with their configurations, read afresh, to the
    // list: products in byte order of their GUID texts, each product's configurations
    // likewise. Products and configurations whose GUID text is not a braced GUID are left
    // out; with no products configured the list stays as it was. On failure the list is
    // empty and the error is returned.
    virtual Common::Error GetProducts(ProductList& products) const = 0;
    virtual ~MediaBuilderManager() = default;
};

enum MediaBuilderMethod : uint32_t {
    kGetProducts = 1,
};

constexpr uint32_t kMediaBuilderManagerId = 192;
extern const char kMediaBuilderManagerName[];  // "MediaBuilderManager"

class MediaBuilderManagerComponentStub : public Core::ComponentStub {
public:
    explicit MediaBuilderManagerComponentStub(MediaBuilderManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    MediaBuilderManager* m_component;
};

}  // namespace MediaBuilderManagement
