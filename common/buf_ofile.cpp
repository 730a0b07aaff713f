#include "common/buf_ofile.h"

#include <algorithm>

buf_ofile::buf_ofile() : m_memory(Common::MemoryFile::Create()), m_capacity(0)
{
    m_target = m_memory;
}

buf_ofile::buf_ofile(const boost::shared_ptr<o_file>& target, size_t bufferSize)
    : m_target(target), m_capacity(std::max<size_t>(bufferSize, 1))
{
    m_buffer.reserve(m_capacity);
}

buf_ofile::~buf_ofile() { Drain(); }

bool buf_ofile::Drain()
{
    if (m_buffer.empty() || !m_target)
        return !HasError();
    size_t n = m_target->write(m_buffer.data(), m_buffer.size());
    bool whole = n == m_buffer.size();
    m_buffer.clear();
    SetError(m_target->GetErrorState());
    if (!whole)
        SetError(Common::FileError::Make(0x0004000500000001ull, Common::FileError::kShortWrite, "short write"));
    return !HasError();
}

size_t buf_ofile::write(const void* data, size_t size)
{
    if (HasError() || size == 0)
        return 0;
    if (!m_target) {
        SetError(Common::FileError::Make(0x0004000500000002ull, Common::FileError::kNoOutput, "no output file"));
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    // The memory form and large writes go straight to the target.
    if (m_capacity == 0 || size >= m_capacity) {
        if (!Drain())
            return 0;
        size_t n = m_target->write(p, size);
        SetError(m_target->GetErrorState());
        return n;
    }
    if (m_buffer.size() + size > m_capacity && !Drain())
        return 0;
    m_buffer.insert(m_buffer.end(), p, p + size);
    return size;
}

void buf_ofile::flush()
{
    if (HasError() || !m_target)
        return;
    if (Drain()) {
        m_target->flush();
        SetError(m_target->GetErrorState());
    }
}

std::vector<uint8_t> buf_ofile::TakeBytes()
{
    if (!m_memory)
        return std::vector<uint8_t>();
    return m_memory->TakeData();
}
