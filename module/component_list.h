#pragma once
// The module's own components, each with its stub, in the order they are served. Each
// module that carries the service (the agent's, and the test modules of the tests) links
// the list of its components.
#include "binding/component_model_provider.h"

// Appends the module's entries to the list; failures are thrown.
void BuildComponentList(Core::ComponentList& list);
