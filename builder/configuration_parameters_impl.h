#pragma once
// The parameter and section objects, read from a configuration's XML:
//
//   <parameters-section name="net">
//     <title>Network</title><order value="2"/>
//     <parameter name="ip" sub-name="..." type="TString" default="$DefaultIP1">
//       <title>..</title><description>..</description>
//       <icon size="16">..Base64..</icon>
//       <aml:form>..</aml:form>
//       <validation type="credentials" user="u" password="p"
//                   credentials_empty_warning=".." invalid_credentials_error=".."/>
//       <helpid>17</helpid>
//       <parameter .../>   (nested, without a section)
//     </parameter>
//   </parameters-section>
//
// "type" is a variant type name ("TLong", "TString", ...; "TEmpty" when absent). The value
// starts as "default" converted to that type ("TDouble", "TLong", "TString", "TLong64",
// "TBinary", "TIdentifier" and "TBool" convert; every other type gives the empty value); a
// default of "$" and a key takes the machine default of that key (builder/
// machine_defaults.h). An unknown type raises 0x10074 (catalogue text 784) and a default
// that does not convert raises the variant error: the parameter is then not made.
#include "builder/configuration_parameters.h"
#include "builder/icon_reader.h"
#include "common/xml/xml_parser.h"

#include <cstdint>
#include <string>

namespace Builder {

class ConfigurationParametersSectionImpl : public ConfigurationParametersSection {
public:
    ConfigurationParametersSectionImpl(const std::string& name, const Processor::String& title, uint32_t order)
        : m_name(name), m_title(title), m_order(order)
    {
    }

    Processor::QueryResult QueryInterface(uint32_t number) override;
    std::string GetName() const override { return m_name; }
    Processor::String GetTitle() const override { return m_title; }
    uint32_t GetOrder() const override { return m_order; }

private:
    std::string m_name;
    Processor::String m_title;
    uint32_t m_order;
};

class ConfigurationParametersImpl : public ConfigurationParameters {
public:
    // Reads the "parameter" element; a nested parameter has a null section.
    ConfigurationParametersImpl(const xml_parser::tag& element,
                                const Processor::AutoRef<ConfigurationParametersSection>& section);

    Processor::QueryResult QueryInterface(uint32_t number) override;
    std::string GetName() const override { return m_name; }
    std::string GetSubName() const override { return m_subName; }
    Processor::AutoRef<ConfigurationParametersSection> GetSection() const override { return m_section; }
    ConfigurationParametersList GetChildren() const override { return m_children; }
    Processor::String GetTitle() const override { return m_title; }
    Processor::String GetDescription() const override { return m_description; }
    void SetValue(const Processor::Variant& value) override { m_value = value; }
    Processor::Variant GetValue() const override { return m_value; }
    Processor::Variant GetSmallIcon() const override { return IconOfSize(16); }
    Processor::Variant GetLargeIcon() const override { return IconOfSize(32); }
    Processor::String GetForm() const override { return m_form; }
    ParameterValidation Validate() const override;
    uint64_t GetHelpId() const override { return m_helpId; }

private:
    enum : uint32_t {
        kNoCheck = 0,
        kCredentialsCheck = 1,
    };

    void ReadChild(const xml_parser::tag& child);
    void ReadForm(const xml_parser::tag& form);
    void ReadValidation(const xml_parser::tag& validation);
    Processor::Variant IconOfSize(uint32_t size) const;

    std::string m_name;
    std::string m_subName;
    Processor::String m_title;
    Processor::String m_description;
    Processor::Variant m_value;
    Processor::String m_form;
    ConfigurationParametersList m_children;
    IconMap m_icons;
    Processor::AutoRef<ConfigurationParametersSection> m_section;
    uint32_t m_validationKind = kNoCheck;
    std::string m_userParameterName;
    std::string m_passwordParameterName;
    Processor::String m_emptyCredentialsWarning;
    Processor::String m_invalidCredentialsError;
    uint64_t m_helpId = 0;
};

Processor::AutoRef<ConfigurationParameters> CreateConfigurationParameters(
    const xml_parser::tag& element, const Processor::AutoRef<ConfigurationParametersSection>& section);
Processor::AutoRef<ConfigurationParametersSection> CreateConfigurationParametersSection(
    const std::string& name, const Processor::String& title, uint32_t order);

// Reads a "parameters-section" element: makes its section and appends a parameter for each
// of its "parameter" children, in document order, to `parameters`.
void ReadParametersSection(const xml_parser::tag& section, ConfigurationParametersList& parameters);

// The value a default text stands for, converted to the declared type (both as the
// "default" and "type" attributes give them).
Processor::Variant ConvertDefault(const Processor::String& defaultText, Processor::Variant::Kind type);

}  // namespace Builder
