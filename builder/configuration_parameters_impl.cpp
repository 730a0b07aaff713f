#include "builder/configuration_parameters_impl.h"

#include "builder/machine_defaults.h"
#include "common/memory_file.h"
#include "common/text.h"

#include <string>
#include <vector>

namespace Builder {

namespace {

// The XML writer's flags for the stored form: indented, with byte-order mark and
// declaration.
const unsigned kFormWriteFlags = xml_parser::write_indent | xml_parser::write_bom;

const char kCredentialsType[] = "credentials";

bool IsEmptyValue(const Processor::Variant& value)
{
    return value.IsEmpty() || (value.GetType() == Processor::Variant::TString && value.ToWide().empty());
}

}  // namespace

Processor::QueryResult ConfigurationParametersSectionImpl::QueryInterface(uint32_t number)
{
    if (number == ConfigurationParametersSection::kInterfaceNumber)
        return Processor::QueryFor<ConfigurationParametersSection>(this, number);
    return ConfigurationParametersSection::QueryInterface(number);
}

Processor::Variant ConvertDefault(const Processor::String& defaultText, Processor::Variant::Kind type)
{
    Processor::Variant source;
    if (defaultText.Length() >= 2 && defaultText.At(0) == u'$') {
        std::u16string key = defaultText.ToWide().substr(1);
        source = GetMachineDefault(Processor::String(key));
    } else {
        source = Processor::Variant(defaultText);
    }
    switch (type) {
    case Processor::Variant::TDouble:
        return Processor::Variant(source.ToDouble());
    case Processor::Variant::TLong:
        return Processor::Variant(source.ToLong());
    case Processor::Variant::TString:
        return Processor::Variant(source.ToString());
    case Processor::Variant::TLong64:
        return Processor::Variant(source.ToLong64());
    case Processor::Variant::TBinary:
        return Processor::Variant(source.ToBinary());
    case Processor::Variant::TIdentifier:
        return Processor::Variant::Identifier(source.ToIdentifier());
    case Processor::Variant::TBool:
        return Processor::Variant(source.ToBool());
    default:
        return Processor::Variant();
    }
}

ConfigurationParametersImpl::ConfigurationParametersImpl(
    const xml_parser::tag& element, const Processor::AutoRef<ConfigurationParametersSection>& section)
    : m_name(element.get_attribute("name")), m_subName(element.get_attribute("sub-name")), m_section(section)
{
    Processor::Variant::Kind type =
        Processor::Variant::TypeFromName(Processor::String(element.get_wide_attribute("type", u"TEmpty")));
    Processor::String defaultText = Processor::String::FromNarrow(element.get_attribute("default"));
    m_value = ConvertDefault(defaultText, type);
    for (const auto& child : element.children())
        ReadChild(*child);
}

void ConfigurationParametersImpl::ReadChild(const xml_parser::tag& child)
{
    const std::string& name = child.name();
    if (name == "title") {
        m_title = Processor::String(child.get_text());
    } else if (name == "description") {
        m_description = Processor::String(child.get_text());
    } else if (name == "parameter") {
        m_children.push_back(CreateConfigurationParameters(child, Processor::AutoRef<ConfigurationParametersSection>()));
    } else if (name == "icon") {
        StoreIcon(child, m_icons);
    } else if (name == "aml:form") {
        ReadForm(child);
    } else if (name == "validation") {
        ReadValidation(child);
    } else if (name == "helpid") {
        // A malformed number keeps what the parser read of it.
        Common::Text::ParseNumber(m_helpId, child.get_text(), 10);
    }
}

void ConfigurationParametersImpl::ReadForm(const xml_parser::tag& form)
{
    std::unique_ptr<xml_parser::tag> copy = form.clone();
    Common::MemoryFile file;
    Common::Error e = xml_parser::write(*copy, file, kFormWriteFlags);
    if (e.IsFailure())
        throw e;
    if (file.HasError())
        throw file.GetError();
    const std::vector<uint8_t>& bytes = file.Data();
    m_form = Processor::String::FromUtf8(std::string(bytes.begin(), bytes.end()));
}

void ConfigurationParametersImpl::ReadValidation(const xml_parser::tag& validation)
{
    if (validation.get_attribute("type") != kCredentialsType)
        return;
    m_validationKind = kCredentialsCheck;
    m_userParameterName = validation.get_attribute("user");
    m_passwordParameterName = validation.get_attribute("password");
    m_emptyCredentialsWarning = Processor::String(validation.get_wide_attribute("credentials_empty_warning"));
    m_invalidCredentialsError = Processor::String(validation.get_wide_attribute("invalid_credentials_error"));
}

Processor::QueryResult ConfigurationParametersImpl::QueryInterface(uint32_t number)
{
    if (number == ConfigurationParameters::kInterfaceNumber)
        return Processor::QueryFor<ConfigurationParameters>(this, number);
    return ConfigurationParameters::QueryInterface(number);
}

Processor::Variant ConfigurationParametersImpl::IconOfSize(uint32_t size) const
{
    auto it = m_icons.find(size);
    return it == m_icons.end() ? Processor::Variant() : Processor::Variant(it->second);
}

ParameterValidation ConfigurationParametersImpl::Validate() const
{
    ParameterValidation result;
    if (m_validationKind != kCredentialsCheck)
        return result;
    Processor::AutoRef<ConfigurationParameters> user;
    Processor::AutoRef<ConfigurationParameters> password;
    for (const auto& child : m_children) {
        std::string name = child->GetName();
        if (name == m_userParameterName)
            user = child;
        if (name == m_passwordParameterName)
            password = child;
    }
    if (!user || !password)
        return result;
    if (!IsEmptyValue(user->GetValue()))
        return result;
    Processor::Variant secret = password->GetValue();
    if (IsEmptyValue(secret)) {
        result.Severity = ParameterValidation::kWarning;
        result.Message = m_emptyCredentialsWarning;
    } else if (secret.GetType() == Processor::Variant::TString) {
        result.Severity = ParameterValidation::kError;
        result.Message = m_invalidCredentialsError;
    }
    return result;
}

Processor::AutoRef<ConfigurationParameters> CreateConfigurationParameters(
    const xml_parser::tag& element, const Processor::AutoRef<ConfigurationParametersSection>& section)
{
    return Processor::Create<ConfigurationParametersImpl>(element, section);
}

Processor::AutoRef<ConfigurationParametersSection> CreateConfigurationParametersSection(
    const std::string& name, const Processor::String& title, uint32_t order)
{
    return Processor::Create<ConfigurationParametersSectionImpl>(name, title, order);
}

void ReadParametersSection(const xml_parser::tag& section, ConfigurationParametersList& parameters)
{
    std::string name = section.get_attribute("name");
    const xml_parser::tag* order = section.find_child("order");
    uint32_t orderValue = order ? static_cast<uint32_t>(order->get_int_attribute("value", 0)) : 0;
    const xml_parser::tag* title = section.find_child("title");
    Processor::String titleText = title ? Processor::String(title->get_text()) : Processor::String();
    Processor::AutoRef<ConfigurationParametersSection> made =
        CreateConfigurationParametersSection(name, titleText, orderValue);
    for (const auto& child : section.children())
        if (child->name() == "parameter")
            parameters.push_back(CreateConfigurationParameters(*child, made));
}

}  // namespace Builder
