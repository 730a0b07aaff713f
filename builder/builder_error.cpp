#include "builder/builder_error.h"

#include "processor/error.h"

namespace Builder {

void ThrowMalformedElement(uint64_t site) { throw Processor::Error(site, ErrorCode::kMalformedElement); }

Common::Error InvalidRamdiskError(uint64_t site)
{
    return Common::Error::FromCatalogue(site, ErrorCode::kInvalidRamdisk, ErrorCode::kTextInvalidRamdisk);
}

Common::Error UnsafeTextError(uint64_t site, const std::u16string& field)
{
    return Common::Error::FromCatalogue(site, ErrorCode::kUnsafeText, ErrorCode::kTextInvalidParameter)
        .SetParameter("field", field);
}

}  // namespace Builder
