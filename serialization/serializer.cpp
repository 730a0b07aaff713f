#include "serialization/serializer.h"

#include "common/text.h"

namespace Serialization {

const char kTextInconsistentSerialize[] = "SERIALIZER_ERROR_META_INFO_INCONSISTENT_DURING_SERIALIZE";
const char kTextInconsistentDeserialize[] = "SERIALIZER_ERROR_META_INFO_INCONSISTENT_DURING_DESERIALIZE";
const char kTextNoMetaInfo[] = "SERIALIZER_ERROR_NO_META_INFO";
const char kTextNoData[] = "SERIALIZER_ERROR_NO_DATA";
const char kTextInvalidEnumValue[] = "SERIALIZER_ERROR_INVALID_ENUM_VALUE";

void ThrowArchiveError(uint64_t site, uint32_t code, const std::string& field)
{
    const char* text = "SERIALIZER_ERROR";
    switch (code) {
    case ErrorCode::kInconsistentSerialize: text = kTextInconsistentSerialize; break;
    case ErrorCode::kInconsistentDeserialize: text = kTextInconsistentDeserialize; break;
    case ErrorCode::kNoMetaInfo: text = kTextNoMetaInfo; break;
    case ErrorCode::kNoData: text = kTextNoData; break;
    case ErrorCode::kInvalidEnumValue: text = kTextInvalidEnumValue; break;
    default: break;
    }
    Common::Error e(site, code, text);
    if (!field.empty())
        e.SetParameter("field", Common::WidenAscii(field));
    throw e;
}

}  // namespace Serialization
