#pragma once
// ExternalLogger: the error handler of the service's logging server. Each error that another
// local process sends through the logging pipe is written into this process's trace log at
// level 3, except an error with code 0x30422 anywhere in its chain, which is dropped (the
// peers report that one for a condition that is no failure of theirs).
//
// The sender's texts are not ours: every control character in a text or a text parameter
// of the chain is written escaped ("\n", "\r", "\t", else "\xHH"), so that a sender cannot
// make its record look like several log lines or forge the service's own. HandleError keeps
// no state and may run on any thread.
#include "binding/component.h"
#include "binding/error_handler.h"
#include "common/error.h"

#include <memory>

namespace Core {

// The code whose presence in a chain drops the error.
constexpr uint32_t kDroppedExternalError = 0x30422;

class ExternalLogger : public ErrorHandler {
public:
    void HandleError(const Common::Error& error) override;
};

// The error with every control character of its texts escaped; codes, sites, catalogue
// texts, number parameters and the chain's order as they were.
Common::Error EscapeControlCharacters(const Common::Error& error);

// The logging server's handler maker of the service host settings: a new ExternalLogger
// (the component manager is not used).
void CreateErrorHandler(std::unique_ptr<ErrorHandler>& handler, ComponentManagement::ComponentManager* manager);

}  // namespace Core
