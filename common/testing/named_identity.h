#pragma once
// A thread identity hook for tests: each thread's identity is a name (t_identity), handed on
// as the foundation's threads hand an identity on. Tests only.
#include "common/thread_identity.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace CommonTesting {

// The name the calling thread runs under; empty for none.
inline thread_local std::string t_identity;

class NamedIdentity : public Common::ThreadIdentityHook {
public:
    boost::shared_ptr<void> Capture() override
    {
        return t_identity.empty() ? boost::shared_ptr<void>() : boost::make_shared<std::string>(t_identity);
    }
    void Adopt(const boost::shared_ptr<void>& identity) override
    {
        t_identity = identity ? *static_cast<const std::string*>(identity.get()) : std::string();
    }
    void Leave() override { t_identity.clear(); }
};

}  // namespace CommonTesting
