#include "serialization/field_info.h"

namespace Serialization {

bool FieldAttributesEqual(const FieldAttributesPtr& a, const FieldAttributesPtr& b)
{
    static const FieldAttributes kEmpty;
    const FieldAttributes& x = a ? *a : kEmpty;
    const FieldAttributes& y = b ? *b : kEmpty;
    return x == y;
}

bool operator==(const FieldInfo& a, const FieldInfo& b)
{
    return a.Name == b.Name && FieldAttributesEqual(a.Attributes, b.Attributes) &&
           FieldAttributesEqual(a.MetaInfo, b.MetaInfo);
}

}  // namespace Serialization
