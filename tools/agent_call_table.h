#pragma once
// What agent-call knows of the methods it can call: the components the agent serves, by
// number and by the wire name their headers declare, each method by number and name with
// its arguments: the wire name, the mode the component's stub reads it with, whether the
// caller gives it (in), reads it back (out) or both, and its kind, which says how a value
// given on the command line becomes the argument's form. Out-arguments of any kind are
// printed from their form in the reply; in-arguments are the kinds below, or a record that
// agent-call cannot build (a caller may leave it out: the method then gets its empty value).
#include "binding/argument.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AgentCall {

enum class Kind {
    kText,         // a wide string: the value as UTF-8, or @FILE for the file's text
    kU32,          // a whole number, decimal or 0x hexadecimal, within its type
    kI32,
    kU64,
    kBool,         // 0 or 1, false or true
    kGuid,         // with or without braces
    kGuidList,     // GUIDs separated by commas (a "list" of "item"s)
    kU32List,      // numbers separated by commas (a "list" of "item"s)
    kBytes,        // @FILE: the file's bytes
    kCredentials,  // NAME.UserName=..., NAME.Password=... (the password-field form)
    kTarget,       // the target machine of a remote launch: NAME.Address=..., see the usage
    kScript,       // a recorded call: NAME=COMPONENT/METHOD and NAME.ARGUMENT=VALUE
    kRecord,       // a record agent-call cannot build
};

enum class Direction { kIn, kOut, kInOut };

struct Argument {
    const char* name;
    Kind kind;
    Direction direction;
    Binding::Detail::ArgumentMode mode;

    bool IsIn() const { return direction != Direction::kOut; }
    bool IsOut() const { return direction != Direction::kIn; }
};

struct Method {
    uint32_t number;
    const char* name;
    std::vector<Argument> arguments;
};

struct Component {
    uint32_t number;
    const char* name;
    uint64_t highestVersion;
    std::vector<Method> methods;
};

// Every component agent-call can call, in ascending number.
const std::vector<Component>& Components();

// The component of the number, or null.
const Component* FindComponent(uint32_t number);
// The method of a name (exact, or in any case) or a number in decimal, or null.
const Method* FindMethod(const Component& component, const std::string& nameOrNumber);
// The argument of the name, or null.
const Argument* FindArgument(const Method& method, const std::string& name);

// "205 SecurityManager", "205 SecurityManager AddTrustedCertificate".
std::string Describe(const Component& component);
std::string Describe(const Component& component, const Method& method);

}  // namespace AgentCall
