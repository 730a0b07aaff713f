#pragma once
// How the parameters a user filled in reach the booted system: the parameters document that
// the packages put on a medium ("/etc/config" inside a Linux RAM disk, the ".etc" file
// beside a DOS program), and the "LinuxKernelCommandLine" parameter that the Linux boot
// entry adds to its kernel line.
//
// The document is UTF-8 XML text with a byte-order mark, lines ending CR LF:
//
//   EF BB BF <?xml version="1.0" encoding="UTF-8" ?>
//   <parameters>
//     <ip>10.0.0.1</ip>            one element per parameter, named by the parameter,
//     <net>                        its text the value, its children's elements inside it
//       <mask>255.0.0.0</mask>
//     </net>
//   </parameters>
//
// Values of the kinds date, double, long, string, long64, binary, identifier and bool are
// written as their text; unsigned long, unsigned long64, interface, variant, error and empty
// give an empty element. A configuration that is not displayable, or has no parameters,
// gives the empty "parameters" element.
//
// Errors: a parameter whose name cannot be an XML element name (empty, a blank in it)
// raises 0x180013 (catalogue text 695) with "field" "parameter name" and "name" the name,
// so that no malformed document reaches a medium; a value XML cannot carry raises the tag
// tree's 0x40007; a null entry in a list the runtime's null-reference error.
#include "builder/configuration_parameters.h"
#include "common/memory_file.h"
#include "processor/script.h"
#include "processor/string.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Builder {

// Writes a configuration's parameters into the tag tree it is given as owner
// (Processor::Script::SetOwner).
class ConfigurationScript : public Processor::XMLScript {
public:
    // `configuration` is any interface of the configuration object (may be empty).
    explicit ConfigurationScript(const Processor::AutoRef<Processor::Interface>& configuration);

    // Writes the configuration's parameters into the current element.
    void Process() override;
    // Writes the list's parameters, in order and nested, into the script's current element.
    virtual void WriteParameters(Processor::XMLScript& script, const ConfigurationParametersList& parameters);

protected:
    ~ConfigurationScript() override;

private:
    Processor::AutoRef<Processor::Interface> m_configuration;
};

// The first parameter of the name, depth-first in document order (a child before a later
// parameter of the list); empty for an empty name or when there is none.
Processor::AutoRef<ConfigurationParameters> FindConfigurationParameter(const ConfigurationParametersList& parameters,
                                                                       const std::string& name);

// The parameters document of the configuration, in a new memory file at its start.
boost::shared_ptr<Common::MemoryFile> WriteParametersDocument(const Processor::AutoRef<Processor::Interface>& configuration);

// What the Linux boot entry puts after the kernel arguments: a blank and the value of the
// configuration's "LinuxKernelCommandLine" parameter as text, or nothing when the object is
// not a displayable configuration or has no such parameter. A value without a text form
// raises the variant error.
Processor::String GetKernelCommandLine(const Processor::AutoRef<Processor::Interface>& configuration);

}  // namespace Builder
