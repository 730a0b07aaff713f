#include "module/component_list.h"

// The module serves no component of its own yet; each component joins this list when it
// is built.
void BuildComponentList(Core::ComponentList&) {}
