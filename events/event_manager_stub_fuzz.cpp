// Feeds arbitrary parameter packets to the routines of the event manager's five methods, as
// a dispatcher serves them, over a real manager (not started: no threads). The first byte
// picks the method number (0 to 6, so that numbers outside the table are tried too); the
// rest is the parameters packet. Queue 1 exists and holds an event, so that no AbsorbQueue
// can wait. Nothing may crash, allocate without bound or throw anything but Common::Error,
// and a routine that was made hands over exactly one outcome.
#include "binding/testing/loopback.h"
#include "events/event_manager_impl.h"
#include "events/testing/manager_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The machine id is read from (and kept in) a store of a state directory of our own.
    EventsTesting::PrepareMachineStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint32_t method = data[0] % 7;

    EventManagement::EventManagerSettings settings;
    settings.queueLimit = 16;
    EventManagement::EventManagerImpl manager(settings);
    uint32_t queue = 0;
    if (manager.CreateQueue(0, queue).IsFailure() || queue != 1)
        std::abort();
    manager.Dispatch(EventManagement::EventPtr(new EventManagement::Event));

    EventManagement::EventManagerComponentStubImpl stub(&manager);
    auto handler = boost::make_shared<BindingTesting::RecordingHandler>();
    std::unique_ptr<Core::Routine> routine;
    try {
        stub.CreateRoutine(routine, method, data + 1, size - 1, 1, handler);
    } catch (const Common::Error&) {
        return 0;
    }
    if (method == 0 || method > 5)
        std::abort();
    Common::Error result;
    routine->Run(result);
    if (handler->calls != 1)
        std::abort();
    return 0;
}
