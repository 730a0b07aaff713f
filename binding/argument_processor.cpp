#include "binding/argument_processor.h"

namespace Core {

namespace {

std::string At(const char* const* arguments, int32_t index)
{
    const char* s = arguments ? arguments[index] : nullptr;
    return s ? std::string(s) : std::string();
}

}  // namespace

ArgumentProcessorImpl::ArgumentProcessorImpl(int32_t count, const char* const* arguments)
{
    if (count < 0) {
        m_arguments.emplace(std::string(), std::string());
        return;
    }
    if (!arguments)
        return;
    for (int32_t i = 0; i < count; i += 2) {
        std::string name = At(arguments, i);
        std::string value = i + 1 < count ? At(arguments, i + 1) : std::string();
        // A multimap inserts after the equal names already there: the order given is kept.
        m_arguments.emplace(std::move(name), std::move(value));
    }
}

bool ArgumentProcessorImpl::HasArgument(const std::string& key) const { return m_arguments.count(key) != 0; }

void ArgumentProcessorImpl::GetArgument(std::string& value, const std::string& key) const
{
    // find may land on any of several equal names; the first one is the lower bound.
    auto it = m_arguments.lower_bound(key);
    value = it != m_arguments.end() && it->first == key ? it->second : std::string();
}

}  // namespace Core
