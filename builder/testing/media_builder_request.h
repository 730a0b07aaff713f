#pragma once
// The caller's side of component 192 for tests: the request of GetProducts, whose reply
// ReadReply reads into `products`, and the GUID a record carries for a braced GUID text of
// a product file. Tests only.
#include "binding/request.h"
#include "builder/media_builder_manager.h"
#include "common/guid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace BuilderTesting {

inline std::unique_ptr<Binding::Request> MakeGetProductsRequest(MediaBuilderManagement::ProductList& products)
{
    using MediaBuilderManagement::ProductList;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<ProductList&>(
        Binding::Detail::MethodDescriptor(MediaBuilderManagement::kMediaBuilderManagerId,
                                          MediaBuilderManagement::kGetProducts,
                                          MediaBuilderManagement::kMediaBuilderManagerName, "GetProducts", 1, 1),
        {products, "products", 0});
    request->SetSelectedVersion(1);
    return request;
}

// The GUID of a braced text such as "{AAAAAAAA-0000-0000-0000-000000000001}".
inline Common::GUID BracedGuid(const char* braced)
{
    Common::GUID g;
    EXPECT_TRUE(std::char_traits<char>::length(braced) == 38 &&
                Common::Guid::Parse(g, std::string(braced + 1, Common::Guid::kTextLength)))
        << braced;
    return g;
}

}  // namespace BuilderTesting
