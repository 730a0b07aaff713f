#include "builder/configuration_script.h"

#include "builder/builder_error.h"
#include "builder/configuration.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"

namespace Builder {

namespace {

const char kKernelCommandLine[] = "LinuxKernelCommandLine";

// Whether a value of the kind is written as its text; the others leave the element empty.
bool HasDocumentText(Processor::Variant::Kind kind)
{
    switch (kind) {
    case Processor::Variant::TDate:
    case Processor::Variant::TDouble:
    case Processor::Variant::TLong:
    case Processor::Variant::TString:
    case Processor::Variant::TLong64:
    case Processor::Variant::TBinary:
    case Processor::Variant::TIdentifier:
    case Processor::Variant::TBool:
        return true;
    default:
        return false;
    }
}

}  // namespace

ConfigurationScript::ConfigurationScript(const Processor::AutoRef<Processor::Interface>& configuration)
    : m_configuration(configuration)
{
}

ConfigurationScript::~ConfigurationScript() = default;

void ConfigurationScript::Process()
{
    Processor::AutoRef<DisplayableConfiguration> displayable = Processor::Cast<DisplayableConfiguration>(m_configuration);
    if (!displayable)
        return;
    ConfigurationParametersList parameters = displayable->GetParameters();
    if (!parameters.empty())
        WriteParameters(*this, parameters);
}

void ConfigurationScript::WriteParameters(Processor::XMLScript& script, const ConfigurationParametersList& parameters)
{
    for (const Processor::AutoRef<ConfigurationParameters>& parameter : parameters) {
        std::string name = parameter->GetName();
        // The name becomes an element name: one that is none would break the document.
        if (!xml_parser::is_xml_name(name))
            throw UnsafeTextError(0x0018001300000001ull, u"parameter name").SetParameter("name", Common::WidenAscii(name));
        xml_parser::tag* element = script.BeginElement(name);
        Processor::Variant value = parameter->GetValue();
        script.SetValue(element, std::string(),
                        HasDocumentText(value.GetType()) ? value.ToString() : Processor::String());
        ConfigurationParametersList children = parameter->GetChildren();
        if (!children.empty())
            WriteParameters(script, children);
        script.EndElement(element, false);
    }
}

Processor::AutoRef<ConfigurationParameters> FindConfigurationParameter(const ConfigurationParametersList& parameters,
                                                                       const std::string& name)
{
    if (name.empty())
        return {};
    for (const Processor::AutoRef<ConfigurationParameters>& parameter : parameters) {
        if (parameter->GetName() == name)
            return parameter;
        ConfigurationParametersList children = parameter->GetChildren();
        if (children.empty())
            continue;
        Processor::AutoRef<ConfigurationParameters> found = FindConfigurationParameter(children, name);
        if (found)
            return found;
    }
    return {};
}

boost::shared_ptr<Common::MemoryFile> WriteParametersDocument(const Processor::AutoRef<Processor::Interface>& configuration)
{
    xml_parser::tag root("parameters");
    {
        Processor::AutoRef<ConfigurationScript> script = Processor::Create<ConfigurationScript>(configuration);
        Processor::Script::SetOwner(*script, &root);
    }
    boost::shared_ptr<Common::MemoryFile> file = Common::MemoryFile::Create();
    Common::Error written = xml_parser::write(root, *file, xml_parser::write_indent | xml_parser::write_bom);
    if (written.IsFailure())
        throw written;
    file->rewind();
    return file;
}

Processor::String GetKernelCommandLine(const Processor::AutoRef<Processor::Interface>& configuration)
{
    Processor::AutoRef<DisplayableConfiguration> displayable = Processor::Cast<DisplayableConfiguration>(configuration);
    if (!displayable)
        return Processor::String();
    Processor::AutoRef<ConfigurationParameters> parameter =
        FindConfigurationParameter(displayable->GetParameters(), kKernelCommandLine);
    if (!parameter)
        return Processor::String();
    return Processor::String(u" ") + parameter->GetValue().ToString();
}

}  // namespace Builder
