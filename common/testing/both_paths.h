#pragma once
// For tests and fuzz targets of the text loops: what a call gives on the vector path (where
// the processor has one) and on the portable path (common/simd.h), to compare. Tests only.
#include "common/simd.h"

#include <utility>

namespace CommonTesting {

// The vector path's result first.
template <class F>
auto OnBothPaths(F call)
{
    auto vector = call();
    Common::Simd::ScalarOnly scalar;
    return std::make_pair(std::move(vector), call());
}

}  // namespace CommonTesting
