#pragma once
// Ordering of products and configurations (Builder::Sortable).
//
// Compare answers 0 when this object's order is smaller than the other's, 1 when equal and
// 2 when greater; kNotComparable when the other object has no order of the same kind (a
// product against a configuration). Orders are compared as unsigned numbers.
#include "processor/interface.h"

#include <cstdint>

namespace Builder {

class Sortable : public Processor::Interface {
    PROCESSOR_INTERFACE(Sortable, 0x2D06C40Du)
public:
    static constexpr uint32_t kLess = 0;
    static constexpr uint32_t kEqual = 1;
    static constexpr uint32_t kGreater = 2;
    static constexpr uint32_t kNotComparable = 0xFFFFFFFFu;

    virtual uint32_t Compare(const Processor::AutoRef<Processor::Interface>& other) = 0;
};

// Compare of an object whose order `own` is reported by interface Details (the other
// object's GetOrder is asked through a cast to Details).
template <class Details>
uint32_t CompareOrder(uint32_t own, const Processor::AutoRef<Processor::Interface>& other)
{
    Processor::AutoRef<Details> details = Processor::Cast<Details>(other);
    if (!details)
        return Sortable::kNotComparable;
    uint32_t theirs = details->GetOrder();
    return own < theirs ? Sortable::kLess : own == theirs ? Sortable::kEqual : Sortable::kGreater;
}

}  // namespace Builder
