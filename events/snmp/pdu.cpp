/*
 * Encodes trap variables and the PDU around them in a single buffer. Each level remembers where
 * its content starts and wraps it once complete, so bindings are closed first, then their list,
 * then the PDU.
 */
#include "events/snmp/pdu.h"

#include "common/text.h"

namespace Snmp {

void StringVariable::Encode(Ber::Bytes& out) const
{
    EncodeName(out);
    Ber::AppendOctetString(out, Common::WideToUtf8(m_value));
}

void ObjectVariable::Encode(Ber::Bytes& out) const
{
    EncodeName(out);
    Ber::AppendObjectIdentifier(out, m_value);
}

void Pdu::EncodeBindings(Ber::Bytes& out) const
{
    const size_t list = out.size();
    for (const std::unique_ptr<Variable>& variable : m_variables) {
        // Taken anew for each variable, so the wrap leaves earlier bindings untouched.
        const size_t binding = out.size();
        variable->Encode(out);
        Ber::Wrap(out, binding, Ber::kSequence);
    }
    Ber::Wrap(out, list, Ber::kSequence);
}

void TrapPdu::Encode(Ber::Bytes& out) const
{
    const size_t start = out.size();
    Ber::AppendInteger(out, Ber::kInteger, 1);  // request-id
    Ber::AppendInteger(out, Ber::kInteger, 0);  // error-status
    Ber::AppendInteger(out, Ber::kInteger, 0);  // error-index
    EncodeBindings(out);
    Ber::Wrap(out, start, Ber::kTrapPdu);
}

}  // namespace Snmp
