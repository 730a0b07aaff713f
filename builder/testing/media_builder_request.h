#pragma once
// The caller's side of component 192 for tests: the request of GetProducts, whose reply
// ReadReply reads into `products`. Tests only.
#include "binding/request.h"
#include "builder/media_builder_manager.h"

#include <memory>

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

}  // namespace BuilderTesting
