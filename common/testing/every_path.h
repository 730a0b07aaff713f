#pragma once
// For tests and fuzz targets of the text loops: what a call gives on each path of
// common/simd.h, to compare. Tests only.
#include "common/simd.h"

#include <vector>

namespace CommonTesting {

// The results on the AVX2, the SSE2 and the portable path, in that order; a path the
// processor lacks gives what the next narrower one gives.
template <class F>
auto OnEveryPath(F call)
{
    std::vector<decltype(call())> results;
    for (Common::Simd::Path path : {Common::Simd::Path::kAvx2, Common::Simd::Path::kSse2, Common::Simd::Path::kScalar}) {
        Common::Simd::AtMost widest(path);
        results.push_back(call());
    }
    return results;
}

}  // namespace CommonTesting
