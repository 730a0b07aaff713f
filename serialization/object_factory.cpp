#include "serialization/object_factory.h"

#include <map>
#include <mutex>

namespace Serialization {

namespace {

struct Registry {
    std::mutex lock;
    std::map<uint32_t, boost::shared_ptr<ObjectFactory>> factories;
};

// Made on first use, so that registrations from static initialisers of other files find it.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

}  // namespace

bool RegisterObjectFactory(uint32_t classId, const boost::shared_ptr<ObjectFactory>& factory)
{
    if (!factory)
        return false;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.factories.emplace(classId, factory).second;
}

std::unique_ptr<Serializable> CreateObjectByClassID(uint32_t classId)
{
    boost::shared_ptr<ObjectFactory> factory;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> hold(r.lock);
        auto it = r.factories.find(classId);
        if (it == r.factories.end())
            return nullptr;
        factory = it->second;
    }
    // The factory runs outside the lock: it may itself register or create objects.
    return factory->Create();
}

void ClearObjectFactoriesForTesting()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.factories.clear();
}

}  // namespace Serialization
