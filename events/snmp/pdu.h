#pragma once
// The variable bindings and the PDU of an SNMPv2c trap.
//
// A variable owns its name (the arcs of an object identifier) and its value; Encode appends
// the name and then the value, without the binding's SEQUENCE, which the PDU adds. A PDU
// owns its variables and encodes them in the order they were added. TrapPdu is the
// SNMPv2-Trap-PDU: tag 0xA7, request-id 1, error-status 0, error-index 0, then the binding
// list. Nothing here fails but for memory.
#include "events/snmp/ber.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Snmp {

typedef std::vector<uint32_t> ObjectName;

class Variable {
public:
    explicit Variable(ObjectName name) : m_name(std::move(name)) {}
    virtual ~Variable() = default;
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    virtual void Encode(Ber::Bytes& out) const = 0;
    const ObjectName& Name() const { return m_name; }

protected:
    void EncodeName(Ber::Bytes& out) const { Ber::AppendObjectIdentifier(out, m_name); }

private:
    ObjectName m_name;
};

// An integer value under an application tag: NumberVariable<67> is TimeTicks (tag 0x43).
template <uint8_t Tag>
class NumberVariable : public Variable {
public:
    NumberVariable(ObjectName name, int32_t value) : Variable(std::move(name)), m_value(value) {}
    void Encode(Ber::Bytes& out) const override
    {
        EncodeName(out);
        Ber::AppendInteger(out, Tag, m_value);
    }

private:
    int32_t m_value;
};

// A text, sent as an OCTET STRING in UTF-8 (a surrogate pair as one four-byte sequence, a
// lone surrogate as U+FFFD).
class StringVariable : public Variable {
public:
    StringVariable(ObjectName name, std::u16string value) : Variable(std::move(name)), m_value(std::move(value)) {}
    void Encode(Ber::Bytes& out) const override;
    const std::u16string& Value() const { return m_value; }

private:
    std::u16string m_value;
};

// An object identifier as the value.
class ObjectVariable : public Variable {
public:
    ObjectVariable(ObjectName name, ObjectName value) : Variable(std::move(name)), m_value(std::move(value)) {}
    void Encode(Ber::Bytes& out) const override;

private:
    ObjectName m_value;
};

class Pdu {
public:
    Pdu() = default;
    virtual ~Pdu() = default;
    Pdu(const Pdu&) = delete;
    Pdu& operator=(const Pdu&) = delete;

    // Takes the variable and appends it to the list.
    void Add(std::unique_ptr<Variable> variable) { m_variables.push_back(std::move(variable)); }
    virtual void Encode(Ber::Bytes& out) const = 0;

protected:
    // The binding list: a SEQUENCE holding one SEQUENCE per variable, in list order.
    void EncodeBindings(Ber::Bytes& out) const;

private:
    std::vector<std::unique_ptr<Variable>> m_variables;
};

class TrapPdu : public Pdu {
public:
    void Encode(Ber::Bytes& out) const override;
};

}  // namespace Snmp
