#pragma once
// Processor::Binary: a counted byte buffer of a given length.
#include "processor/ref_object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Processor {

class Binary : public RefObject {
public:
    // A buffer of `length` zero bytes.
    static AutoRef<Binary> Create(size_t length);
    static AutoRef<Binary> Create(const void* data, size_t length);

    uint8_t* Data() { return m_data.data(); }
    const uint8_t* Data() const { return m_data.data(); }
    size_t Length() const { return m_data.size(); }

private:
    explicit Binary(size_t length) : m_data(length) {}
    ~Binary() override = default;

    std::vector<uint8_t> m_data;
};

}  // namespace Processor
