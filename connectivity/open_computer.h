#pragma once
// Opening a remote computer with a password: for code that reports to another computer and
// wants, before it goes on, to know that given services are there and that it can
// authenticate. No error text is produced: every failure is the answer false (or null),
// and what was opened on the way is released.
#include "connectivity/browse_target.h"
#include "connectivity/computer_browser.h"
#include "connectivity/computer_identifier.h"

#include <memory>
#include <vector>

namespace Connectivity {

struct OpenComputerSource {
    // The browser to find the computer with; null: one from the installed factory.
    ComputerBrowser* browser = nullptr;
    // Services that must be available and reachable with the credentials; none: no check.
    std::vector<ServiceTriple> triples;
};

// Resolves the target's host (with its port when not 0), finds the computer, opens it
// with the target's user and password and, when the source names services, checks them in
// the computer's table and probes them with the default client authentication. On success
// `computer` holds the computer (what it held before is released); on failure it is left
// as it was.
bool OpenComputerWithPassword(const Binding::BrowseTarget& target, const OpenComputerSource& source,
                              std::unique_ptr<ComputerIdentifier>& computer);
// The same; null on failure.
std::unique_ptr<ComputerIdentifier> OpenComputer(const Binding::BrowseTarget& target, const OpenComputerSource& source);

}  // namespace Connectivity
