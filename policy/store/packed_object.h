#pragma once
// The packed form in which the policy store keeps a policy ("Data" of its record) and the
// password map of a policy: one binary XML packet (flags 0x0A) whose root holds the field
// "SerializedObject" with the object's fields. Read back at version 0.
#include "serialization/serializer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace PolicyManagement {
namespace Managed {

extern const char kSerializedObjectField[];  // "SerializedObject"

std::vector<uint8_t> PackSerializedObject(const std::function<void(Serialization::Serializer&)>& save);
// The packet's and the reader's errors pass on; no bytes at all are the packet's kNoMetaInfo.
void UnpackSerializedObject(const std::vector<uint8_t>& bytes,
                            const std::function<void(Serialization::Deserializer&)>& load);

}  // namespace Managed
}  // namespace PolicyManagement
