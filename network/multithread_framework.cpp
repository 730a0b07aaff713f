#include "network/multithread_framework.h"

namespace Network {

MultithreadFramework::~MultithreadFramework()
{
    // Virtual calls here reach the base versions only.
    if (m_state.load() == kStarted)
        Stop(nullptr);
}

bool MultithreadFramework::CanStart(void*) { return true; }
bool MultithreadFramework::CanStop(void*) { return true; }
bool MultithreadFramework::OnStart(void*) { return true; }
bool MultithreadFramework::OnStop(void*) { return true; }

bool MultithreadFramework::Swap(MultithreadFramework& self, uint32_t expected, uint32_t desired)
{
    return self.m_state.compare_exchange_strong(expected, desired);
}

bool MultithreadFramework::Transition(bool (*swap)(MultithreadFramework&, uint32_t, uint32_t), uint32_t newState)
{
    if (newState == kStarted)
        return swap(*this, kStopped, kStarted);
    if (newState == kStopped)
        return swap(*this, kStarted, kStopped);
    return false;
}

bool MultithreadFramework::SetState(uint32_t newState) { return Transition(&Swap, newState); }

bool MultithreadFramework::Start(void* argument)
{
    if (!CanStart(argument) || !SetState(kStarted))
        return false;
    if (OnStart(argument))
        return true;
    SetState(kStopped);
    return false;
}

bool MultithreadFramework::Stop(void* argument)
{
    if (!CanStop(argument) || !SetState(kStopped))
        return false;
    if (OnStop(argument))
        return true;
    SetState(kStarted);
    return false;
}

}  // namespace Network
