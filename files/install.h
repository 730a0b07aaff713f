#pragma once
// What the file manager and network browsing install into the layers below them when the
// module is entered.
namespace FileManagement {

// Makes the process-wide network computer browser the connection layer's browser
// (Connectivity::SetComputerBrowserFactory): one browser for the process, built on first
// use from the agent's network settings; asked with settings of its own (the binder's),
// a new browser on them. A second call changes nothing.
void Install();

}  // namespace FileManagement
