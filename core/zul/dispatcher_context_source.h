#pragma once
// The owner checks' view of the server dispatcher: the calling thread's operational context
// (core/dispatch/operational_context.h) and the caller it names.
#include "core/zul/owner_access.h"

namespace ZUL {

// Answers from the dispatcher's context accessor: HasContext is whether the thread has a
// context; the user id is its caller's SID text and the privilege its administrator flag.
// Without a context, or with one that names no caller, both give
// ErrorCode::kNoOperationalContext.
class DispatcherContextSource : public OperationalContextSource {
public:
    bool HasContext() override;
    Common::Error GetUserId(std::u16string& id) override;
    Common::Error QueryPrivilege(bool& privileged) override;
};

// Installs a DispatcherContextSource at the module's start.
void Install();

}  // namespace ZUL
