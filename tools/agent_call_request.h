#pragma once
// The request of one agent-call: the method of the table (tools/agent_call_table.h) with the
// in-arguments given on the command line as NAME=VALUE (NAME.PART=VALUE for the parts of a
// credential pair, a target or a recorded call), written through the binding's argument
// marshalling as the component's own proxies write them, and the out-arguments read back
// from the reply as lines "NAME: TEXT", one per value (a record's fields as NAME.FIELD, the
// items of a list as NAME[0], NAME[1], ...), each value the text of its form on the wire
// (blobs in Base64, numbers in decimal).
//
// Every fault of what was given throws UsageError with a message that names the argument:
// an argument the method does not take in, a malformed value, a file that cannot be read,
// an argument given twice, a record agent-call cannot build.
#include "binding/request.h"
#include "tools/agent_call_table.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace AgentCall {

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// The largest file a value may name.
const uint64_t kLargestFile = 64ull << 20;

// The out-argument lines of a reply, in the reply's order; filled when the reply is read.
typedef std::vector<std::string> OutputLines;

struct Call {
    const Component* component = nullptr;
    const Method* method = nullptr;
    std::unique_ptr<Binding::Request> request;
    std::shared_ptr<OutputLines> output;
};

// The call of COMPONENT (a number) METHOD (a name or a number) with NAME=VALUE arguments.
Call MakeCall(const std::string& component, const std::string& method, const std::vector<std::string>& arguments);

}  // namespace AgentCall
