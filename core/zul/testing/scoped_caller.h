#pragma once
// Test support: while a ScopedCaller lives, every thread acts as the given user for the owner
// checks (core/zul/owner_access.h), privileged or not; afterwards the source installed before
// is back. Tests only.
#include "core/zul/testing/caller_source.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace ZULTesting {

class ScopedCaller {
public:
    explicit ScopedCaller(const std::u16string& user, bool privileged = false)
        : m_before(ZUL::SetOperationalContextSource(
              boost::make_shared<CallerSource>(privileged, Common::Error(), user)))
    {
    }
    ~ScopedCaller() { ZUL::SetOperationalContextSource(m_before); }
    ScopedCaller(const ScopedCaller&) = delete;
    ScopedCaller& operator=(const ScopedCaller&) = delete;

private:
    boost::shared_ptr<ZUL::OperationalContextSource> m_before;
};

}  // namespace ZULTesting
