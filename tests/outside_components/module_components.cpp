// The components of the outside-components test module: the scripted test servers of the
// archive, disk, file-backup, migration and redirect managers
// (tests/outside_components/scripted_component.h), served by the agent's own dispatcher.
#include "module/component_list.h"
#include "tests/outside_components/scripted_component.h"

void BuildComponentList(Core::ComponentList& list) { OutsideComponents::AppendScriptedComponents(list); }
