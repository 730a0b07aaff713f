#pragma once
// Core::Script: the script of a task, stored with the task through the object factory
// (its class number) and read back by making an empty object of that class and loading it.
//
// A script pointer is stored in the polymorphic pointer form, inside the field its holder
// opens: "shared_ptr" holding, when the pointer is not empty, "ClassID" (u32) and "Object"
// (the script's own fields). The reader gives an empty pointer when the first field is not
// "ClassID" and when the object made is not a script; "ClassID" 0 fails with 0x9c0006 and
// a class number without a factory with 0x9c0005. The destination changes only when the
// whole pointer was read.
#include "serialization/object_factory.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Core {

enum ScriptKind : uint32_t {
    kRequestScriptKind = 1,
    kScheduleScriptKind = 3,
};

class Script : public Serialization::Serializable {
public:
    virtual uint32_t GetScriptKind() const = 0;
};

typedef boost::shared_ptr<Script> ScriptPtr;

Serialization::Serializer& SaveScriptPtr(Serialization::Serializer& s, const ScriptPtr& script);
Serialization::Deserializer& LoadScriptPtr(Serialization::Deserializer& d, ScriptPtr& script);

}  // namespace Core
