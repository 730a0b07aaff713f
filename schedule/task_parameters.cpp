#include "schedule/task_parameters.h"

#include "common/bytes.h"

namespace ScheduleManagement {

namespace {

bool Fits(size_t offset, size_t width) { return offset <= task_parameters::kSize - width; }

}  // namespace

uint8_t task_parameters::GetU8(size_t offset) const { return Fits(offset, 1) ? m_bytes[offset] : 0; }

uint16_t task_parameters::GetU16(size_t offset) const { return Fits(offset, 2) ? Common::GetU16(m_bytes + offset) : 0; }

uint32_t task_parameters::GetU32(size_t offset) const { return Fits(offset, 4) ? Common::GetU32(m_bytes + offset) : 0; }

void task_parameters::SetU8(size_t offset, uint8_t value)
{
    if (Fits(offset, 1))
        m_bytes[offset] = value;
}

void task_parameters::SetU16(size_t offset, uint16_t value)
{
    if (Fits(offset, 2))
        Common::SetU16(m_bytes + offset, value);
}

void task_parameters::SetU32(size_t offset, uint32_t value)
{
    if (Fits(offset, 4))
        Common::SetU32(m_bytes + offset, value);
}

}  // namespace ScheduleManagement
