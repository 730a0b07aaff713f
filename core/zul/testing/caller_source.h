#pragma once
// Test support: an operational-context source whose every thread runs for one caller, with
// the administrator privilege or without, or whose privilege cannot be told. Tests only.
#include "core/zul/owner_access.h"

#include <string>

namespace ZULTesting {

class CallerSource : public ZUL::OperationalContextSource {
public:
    explicit CallerSource(bool administrator, const Common::Error& privilegeFailure = Common::Error(),
                          const std::u16string& userId = u"S-1-22-1-0")
        : m_administrator(administrator), m_failure(privilegeFailure), m_userId(userId)
    {
    }
    bool HasContext() override { return true; }
    Common::Error GetUserId(std::u16string& id) override
    {
        id = m_userId;
        return Common::Error();
    }
    Common::Error QueryPrivilege(bool& privileged) override
    {
        privileged = m_administrator;
        return m_failure;
    }

private:
    bool m_administrator;
    Common::Error m_failure;
    std::u16string m_userId;
};

}  // namespace ZULTesting
