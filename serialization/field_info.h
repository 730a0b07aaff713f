#pragma once
// Serialization::FieldInfo: the description of one named field of an archive.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace Serialization {

// Extra meta-information of a field. No record of the agent sets any; the archives carry
// the lists for callers that compare field descriptions.
typedef std::map<std::string, std::string> FieldAttributes;
typedef boost::shared_ptr<const FieldAttributes> FieldAttributesPtr;

// Two lists are equal when they hold the same entries; a missing list counts as empty.
bool FieldAttributesEqual(const FieldAttributesPtr& a, const FieldAttributesPtr& b);

struct FieldInfo {
    // An empty name opens no field: the value goes into the field that is open.
    std::string Name;
    // 0: the field has no version of its own and the enclosing one holds.
    uint64_t Version = 0;
    FieldAttributesPtr Attributes;
    FieldAttributesPtr MetaInfo;

    FieldInfo() = default;
    // Implicit, so that a field can be named where a description is wanted.
    FieldInfo(const char* name, uint64_t version = 0) : Name(name ? name : ""), Version(version) {}
    FieldInfo(const std::string& name, uint64_t version = 0) : Name(name), Version(version) {}

    bool IsUnnamed() const { return Name.empty(); }
};

// Equal names and equal attribute lists; the version is not compared.
bool operator==(const FieldInfo& a, const FieldInfo& b);
inline bool operator!=(const FieldInfo& a, const FieldInfo& b) { return !(a == b); }

}  // namespace Serialization
