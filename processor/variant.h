#pragma once
// Processor::Variant: a tagged value of one of 14 kinds.
//
// Conversions (a failing one raises the variant error, ErrorCode::kVariantConversion):
//   to double, to the integers: numbers (an integer out of the target's range, a double
//     that is not finite or out of range fails; a double is cut toward zero), bool as 1
//     or 0, the empty value as 0, a text or identifier as a number written in decimal
//     (blanks around it allowed; the empty text is 0; anything else fails).
//   to bool: numbers as "not 0", a text or identifier "true"/"false" (any letter case),
//     "1"/"0" or empty (false); anything else fails.
//   to text (ToWide): numbers by the runtime's number format (plain decimal digits), bool
//     as "true" or "false", texts as they are, binaries as Base64, identifiers widened,
//     dates as "dd.MM.yyyy H:mm:ss", the empty value as the empty text, an interface
//     through its TextConvertible interface; the kinds variant and error fail, and so
//     does an interface without a text.
//   to identifier: the text form narrowed; a character above U+00FF fails.
//   to binary: a binary as it is, a text or identifier decoded from Base64; anything
//     else, and a text that decodes to no bytes, gives a null binary (never fails).
#include "common/error.h"
#include "common/time.h"
#include "processor/binary.h"
#include "processor/interface.h"
#include "processor/string.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace Processor {

class Variant {
public:
    enum Kind : uint32_t {
        TDate = 0,
        TDouble = 1,
        TLong = 2,
        TULong = 3,
        TString = 4,
        TLong64 = 5,
        TULong64 = 6,
        TInterface = 7,
        TBinary = 8,
        TIdentifier = 9,
        TBool = 10,
        TVariant = 11,
        TError = 12,
        TEmpty = 13,
    };
    static constexpr uint32_t kKindCount = 14;

    // The empty value.
    Variant() : m_value(std::in_place_index<TEmpty>) {}
    Variant(const Common::Time& date) : m_value(std::in_place_index<TDate>, date) {}
    Variant(double value) : m_value(std::in_place_index<TDouble>, value) {}
    Variant(int32_t value) : m_value(std::in_place_index<TLong>, value) {}
    Variant(uint32_t value) : m_value(std::in_place_index<TULong>, value) {}
    Variant(const String& value) : m_value(std::in_place_index<TString>, value) {}
    Variant(const char16_t* value) : m_value(std::in_place_index<TString>, String(value)) {}
    Variant(int64_t value) : m_value(std::in_place_index<TLong64>, value) {}
    Variant(uint64_t value) : m_value(std::in_place_index<TULong64>, value) {}
    // A null reference is stored as such (kind TInterface, no object).
    Variant(const AutoRef<Interface>& value) : m_value(std::in_place_index<TInterface>, value) {}
    // A null binary is the empty value.
    Variant(const AutoRef<Binary>& value);
    Variant(bool value) : m_value(std::in_place_index<TBool>, value) {}
    // Narrow text would otherwise become a bool.
    Variant(const char*) = delete;

    static Variant Identifier(const std::string& identifier);
    static Variant Nested(const Variant& inner);
    static Variant FromError(const Common::Error& error);

    Kind GetType() const { return static_cast<Kind>(m_value.index()); }
    bool IsEmpty() const { return GetType() == TEmpty; }

    double ToDouble() const;
    int32_t ToLong() const;
    uint32_t ToULong() const;
    int64_t ToLong64() const;
    uint64_t ToULong64() const;
    bool ToBool() const;
    std::string ToIdentifier() const;
    AutoRef<Binary> ToBinary() const;
    std::u16string ToWide() const;
    String ToString() const { return String(ToWide()); }
    // The value of its own kind only; other kinds fail.
    Common::Time ToDate() const;
    // An interface value; the empty value gives a null reference; other kinds fail.
    AutoRef<Interface> ToInterface() const;
    Common::Error ToError() const;
    Variant ToNested() const;

    // Converts the value in place to `kind` by the conversions above: to the empty value
    // it always succeeds, to a binary that gives none it becomes the empty value, and to
    // the kinds date, interface, variant and error only a value of that kind converts.
    void SetType(uint32_t kind);

    // The type names "TDate" ... "TEmpty"; null for a number that is no kind.
    static const char16_t* TypeName(uint32_t kind);
    // The kind whose name is exactly `name`. Any other text raises Common::Error 0x10074
    // with catalogue text 784, {0} the text and {1} "Type".
    static Kind TypeFromName(const String& name);

private:
    [[noreturn]] void Mismatch(uint32_t target) const;

    std::variant<Common::Time, double, int32_t, uint32_t, String, int64_t, uint64_t, AutoRef<Interface>,
                 AutoRef<Binary>, std::string, bool, boost::shared_ptr<const Variant>, Common::Error,
                 std::monostate>
        m_value;
};

// The interface through which an object turns itself into text inside a variant.
class TextConvertible : public Interface {
    PROCESSOR_INTERFACE(TextConvertible, 0x20122E30u)
public:
    virtual String ToText() const = 0;
};

}  // namespace Processor
