#include "serialization/optional.h"

#include "serialization/serializer.h"

namespace Core {
namespace Detail {

void ThrowOptionalIsNull()
{
    throw Common::Error::FromCatalogue(0x009C020000000001ull, Serialization::ErrorCode::kOptionalIsNull,
                                       Serialization::ErrorCode::kTextOptionalIsNull);
}

}  // namespace Detail
}  // namespace Core
