#pragma once
// The parameters that a user fills in before a medium is made, grouped in sections.
//
// A parameter has a name, a typed value that starts as its declared default, texts, icons
// and an optional form for the console, nested parameters, a help number and an optional
// credentials check. Only SetValue changes a parameter once it is made; sections never
// change. Both are Processor objects behind their numbered interfaces.
#include "processor/interface.h"
#include "processor/string.h"
#include "processor/variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Builder {

class ConfigurationParametersSection : public Processor::Interface {
    PROCESSOR_INTERFACE(ConfigurationParametersSection, 0x2322040Du)
public:
    virtual std::string GetName() const = 0;
    virtual Processor::String GetTitle() const = 0;
    virtual uint32_t GetOrder() const = 0;
};

// The outcome of a parameter's check.
struct ParameterValidation {
    enum : uint32_t {
        kNothing = 0,
        kWarning = 1,
        kError = 2,
    };
    uint32_t Severity = kNothing;
    Processor::String Message;  // empty for kNothing
};

class ConfigurationParameters : public Processor::Interface {
    PROCESSOR_INTERFACE(ConfigurationParameters, 0x2122040Du)
public:
    virtual std::string GetName() const = 0;
    virtual std::string GetSubName() const = 0;
    // Null for a nested parameter.
    virtual Processor::AutoRef<ConfigurationParametersSection> GetSection() const = 0;
    virtual std::vector<Processor::AutoRef<ConfigurationParameters>> GetChildren() const = 0;
    virtual Processor::String GetTitle() const = 0;
    virtual Processor::String GetDescription() const = 0;
    // Takes the value as it is, of any kind.
    virtual void SetValue(const Processor::Variant& value) = 0;
    virtual Processor::Variant GetValue() const = 0;
    // The icon of size 16 (small) or 32 (large) as a binary value, else the empty value.
    virtual Processor::Variant GetSmallIcon() const = 0;
    virtual Processor::Variant GetLargeIcon() const = 0;
    // The console form as XML text; empty when there is none.
    virtual Processor::String GetForm() const = 0;
    // Never raises: a check that cannot be made passes.
    virtual ParameterValidation Validate() const = 0;
    virtual uint64_t GetHelpId() const = 0;
};

typedef std::vector<Processor::AutoRef<ConfigurationParameters>> ConfigurationParametersList;

}  // namespace Builder
