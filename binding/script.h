#pragma once
// Core::Script: the script of a task, stored with the task through the object factory
// (its class number) and read back by making an empty object of that class and loading it.
#include "serialization/object_factory.h"

#include <cstdint>

namespace Core {

enum ScriptKind : uint32_t {
    kRequestScriptKind = 1,
};

class Script : public Serialization::Serializable {
public:
    virtual uint32_t GetScriptKind() const = 0;
};

}  // namespace Core
