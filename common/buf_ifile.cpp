#include "common/buf_ifile.h"

#include <algorithm>
#include <cstring>

buf_ifile::buf_ifile(const void* data, size_t size)
    : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0)
{
}

buf_ifile::buf_ifile(std::vector<uint8_t> bytes) : m_own(std::move(bytes)), m_data(m_own.data()), m_size(m_own.size())
{
}

buf_ifile::buf_ifile(const boost::shared_ptr<i_file>& source, size_t bufferSize)
    : m_source(source), m_own(std::max<size_t>(bufferSize, 1)), m_data(m_own.data()), m_size(0)
{
}

std::u16string buf_ifile::GetPath() const { return m_source ? m_source->GetPath() : std::u16string(); }

bool buf_ifile::Fill()
{
    if (!m_source || HasError())
        return false;
    m_pos = 0;
    m_size = m_source->read(m_own.data(), m_own.size());
    SetError(m_source->GetErrorState());
    return m_size > 0;
}

size_t buf_ifile::read(void* buffer, size_t size)
{
    if (HasError())
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (m_pos == m_size) {
            // Large reads skip the buffer.
            if (m_source && size - done >= m_own.size()) {
                size_t n = m_source->read(out + done, size - done);
                SetError(m_source->GetErrorState());
                done += n;
                break;
            }
            if (!Fill())
                break;
        }
        size_t n = std::min(size - done, m_size - m_pos);
        std::memcpy(out + done, m_data + m_pos, n);
        m_pos += n;
        done += n;
    }
    return done;
}

int buf_ifile::peek()
{
    if (HasError() || (m_pos == m_size && !Fill()))
        return -1;
    return m_data[m_pos];
}

int buf_ifile::get()
{
    int c = peek();
    if (c >= 0)
        ++m_pos;
    return c;
}
