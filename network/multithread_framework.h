#pragma once
// A 32-bit state with guarded transitions, the base of objects that start and stop.
#include <atomic>
#include <cstdint>

namespace Network {

class MultithreadFramework {
public:
    enum : uint32_t { kStopped = 0, kStarted = 1 };

    MultithreadFramework() = default;
    MultithreadFramework(const MultithreadFramework&) = delete;
    MultithreadFramework& operator=(const MultithreadFramework&) = delete;
    // A derived class whose OnStop needs its own members must call Stop in its own
    // destructor; this one can only run the base operations.
    virtual ~MultithreadFramework();

    virtual bool CanStart(void* argument);
    virtual bool CanStop(void* argument);
    virtual bool OnStart(void* argument);
    virtual bool OnStop(void* argument);
    // Asks for a change to `newState` made by compare-and-swap through `swap` (which gets
    // the expected and the new state). The base allows only 0 -> 1 and 1 -> 0.
    virtual bool Transition(bool (*swap)(MultithreadFramework&, uint32_t expected, uint32_t desired), uint32_t newState);

    // CanStart, the change to 1, OnStart; back to 0 when OnStart returns false.
    bool Start(void* argument = nullptr);
    // CanStop, the change to 0, OnStop; back to 1 when OnStop returns false.
    bool Stop(void* argument = nullptr);
    uint32_t GetState() const { return m_state.load(); }
    // Asks Transition for the state; true when it was made.
    bool SetState(uint32_t newState);

protected:
    // The compare-and-swap that Transition implementations use.
    static bool Swap(MultithreadFramework& self, uint32_t expected, uint32_t desired);

private:
    std::atomic<uint32_t> m_state{kStopped};
};

}  // namespace Network
