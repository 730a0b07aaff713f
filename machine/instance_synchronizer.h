#pragma once
// InstanceManagement::InstanceSynchronizer: the background thread of the instance manager
// that keeps the stored instances in step with what the provider libraries report. Each
// cycle collects every provider's instances (a provider that fails keeps what is stored of
// it), adds what is new, puts back what a client changed of a provider's instance (keeping
// its backup fields) and removes what no provider reports any more; instances that clients
// added (the all-zero provider) are kept as they are, gaining a "HostID" parameter. Every
// change goes through the store it is given, which raises the instance events.
//
// The first cycle runs as soon as the thread starts, then one after every interval. The
// interval is asked once per start: in the service it is "UpdateTimeOut" (ReadUpdateTimeOut).
// A Common::Error in a cycle is logged at level 4 and ends that cycle; the thread never ends
// on errors.
//
// Thread safety: the provider list is read without a lock; it must not change between
// Start and Stop. Start, Stop and the destructor are for one thread (the service thread).
#include "common/event.h"
#include "common/thread.h"
#include "machine/instance_provider.h"
#include "machine/owned_instance_store.h"

#include <boost/function.hpp>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace InstanceManagement {

// The default interval and the least one that "UpdateTimeOut" can set: a smaller value,
// 0 above all, would turn the thread into a busy loop over the providers and the store.
constexpr uint32_t kDefaultUpdateTimeOut = 60000;
constexpr uint32_t kLeastUpdateTimeOut = 1000;

// "SOFTWARE\<maker>\<product>\Settings\InstanceManager" of HKEY_LOCAL_MACHINE.
std::u16string InstanceManagerSettingsKey();
// The DWORD "UpdateTimeOut" of that key in milliseconds: kDefaultUpdateTimeOut when it is
// absent or not a DWORD (the latter logged at level 3), at least kLeastUpdateTimeOut.
uint32_t ReadUpdateTimeOut();

class InstanceSynchronizer {
public:
    typedef std::list<InstanceProvider*> ProviderList;

    // Neither the providers nor the store are owned; both must outlive the synchronizer.
    InstanceSynchronizer(const ProviderList& providers, OwnedInstanceStore& store,
                         const boost::function<uint32_t()>& interval);
    // Stops the thread; an error it left is logged at level 4.
    ~InstanceSynchronizer();
    InstanceSynchronizer(const InstanceSynchronizer&) = delete;
    InstanceSynchronizer& operator=(const InstanceSynchronizer&) = delete;

    // Starts the thread; a second call while it runs does nothing. Throws the thread
    // layer's Common::Error when no thread can be made.
    void Start();
    // Ends the thread after the cycle under way and waits for it without limit; throws the
    // error the thread ended with. Nothing without a thread.
    void Stop();

    // One cycle on the calling thread, as the thread runs it (errors logged).
    void RunCycle();
    // The steps of a cycle; each throws Common::Error.
    OwnedInstanceList CollectInstances();
    void ApplyInstances(OwnedInstanceList& collected);
    void FindRemovedInstances(const OwnedInstanceList& collected);

    // The cycles ended so far, and a bounded wait for a count of them.
    uint64_t Cycles();
    bool WaitForCycles(uint64_t count, uint32_t milliseconds);

private:
    static uint32_t ThreadMain(void* argument);
    void Run();
    void CountCycle();

    const ProviderList& m_providers;
    OwnedInstanceStore& m_store;
    boost::function<uint32_t()> m_interval;
    std::unique_ptr<Common::ThreadAccessor> m_thread;
    Common::Event m_stop{true, false};

    std::mutex m_cyclesLock;
    std::condition_variable m_cyclesChanged;
    uint64_t m_cycles = 0;
};

}  // namespace InstanceManagement
