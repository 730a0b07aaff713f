#pragma once
// Substitute tokens: the token that file and network work acts for under
// Common::ImpersonationGuard(true), taken from the substitution token that the
// operational-context bridge keeps for the thread (platform/opctx_bridge.h).
//
// An applier publishes the bridge's token to the guard: a thread applier (one per run of a
// routine) keeps the complement of the token in a slot of its thread, the process-wide one
// makes it the token of every thread without a slot value of its own. While any applier
// lives, the guard's provider yields the thread's slot token, else the process-wide one;
// when the last applier goes, the provider installed before the first is put back, so that
// no routine loses its provider because another one on another thread ended first.
//
// Each client session of the server gets a substitute logon session: a token with the
// service's identity and no network connections of its own; its release cancels the
// connections made under it. In a preinstallation environment (the key
// "SYSTEM\CurrentControlSet\Control\MiniNT" exists under the local machine) sessions get
// none.
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Core {

class SubstTokenApplier {
public:
    virtual ~SubstTokenApplier() = default;
};

// The routine-created hook: the process-wide applier, made once per process (again after
// a failure). It lives until the module is unloaded.
void ApplySubstitutionTokenOnce();
// An applier for the calling thread (processWide false) or the process.
void MakeSubstTokenApplier(boost::shared_ptr<SubstTokenApplier>& applier, bool processWide);
// The routine-run hook: a thread applier held as the run's scope.
void ApplyRoutineSubstitutionToken(boost::shared_ptr<void>& scope, bool processWide);
// Forgets the calling thread's own token, which its appliers leave in place: a worker's
// thread calls it when its run is over, so that a later run there (threads are reused)
// never gets the token of an earlier caller's session.
void ForgetThreadSubstitutionToken();

// The session-opened hook: a new token handle (platform/token_handle.h), 0 for none. A
// failure is logged (0xAD0019, catalogue text 474, level 3) and gives none.
void CreateSubstituteLogonSession(uint64_t& token);
// The session-closed hook: cancels the session's network connections and closes the
// handle; nothing for 0. Never throws.
void ReleaseSubstituteLogonSession(uint64_t token);

// Reads the preinstallation-environment flag from the key store afresh (done once on
// first use; tests that change the key call it).
void RefreshPreinstallationEnvironment();

// The token that the provider yields to the calling thread now, as a handle (0: none).
uint64_t CurrentSubstitutionToken();

}  // namespace Core
