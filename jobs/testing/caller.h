#pragma once
// Test support: a caller for the owner checks of the job manager. While a ScopedCaller lives
// every thread acts as the given user (with the privilege flag given); afterwards no thread
// has a caller. Tests only.
#include "core/zul/owner_access.h"
#include "core/zul/zul_error.h"

#include <boost/make_shared.hpp>

#include <string>

namespace JobsTesting {

class FixedCaller : public ZUL::OperationalContextSource {
public:
    FixedCaller(const std::u16string& user, bool privileged) : m_user(user), m_privileged(privileged) {}
    bool HasContext() override { return true; }
    Common::Error GetUserId(std::u16string& id) override
    {
        id = m_user;
        return Common::Error();
    }
    Common::Error QueryPrivilege(bool& privileged) override
    {
        privileged = m_privileged;
        return Common::Error();
    }

private:
    std::u16string m_user;
    bool m_privileged;
};

class ScopedCaller {
public:
    ScopedCaller(const std::u16string& user, bool privileged = false)
        : m_before(ZUL::SetOperationalContextSource(boost::make_shared<FixedCaller>(user, privileged)))
    {
    }
    ~ScopedCaller() { ZUL::SetOperationalContextSource(m_before); }
    ScopedCaller(const ScopedCaller&) = delete;
    ScopedCaller& operator=(const ScopedCaller&) = delete;

private:
    boost::shared_ptr<ZUL::OperationalContextSource> m_before;
};

}  // namespace JobsTesting
