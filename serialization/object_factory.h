#pragma once
// Polymorphic records: a Serializable writes and reads its own fields and names its class
// by a 32-bit number; the process-wide registry of object factories makes an object of a
// stored class number. The components that own the classes register their factories at
// start-up; the first registration of a number stays.
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Serialization {

class Serializable {
public:
    virtual void Serialize(Serializer& serializer) const = 0;
    virtual void Deserialize(Deserializer& deserializer) = 0;
    virtual uint32_t GetClassID() const = 0;
    virtual ~Serializable() = default;
};

class ObjectFactory {
public:
    // A new object, owned by the caller; null when none can be made.
    virtual std::unique_ptr<Serializable> Create() = 0;
    virtual ~ObjectFactory() = default;
};

// The factory of a default-constructed T.
template <class T>
class SimpleFactory : public ObjectFactory {
public:
    std::unique_ptr<Serializable> Create() override { return std::unique_ptr<Serializable>(new T()); }
};

// Enters the factory under the class number unless the number has one already; true when
// it was entered. A null factory is refused. Safe to call from several threads.
bool RegisterObjectFactory(uint32_t classId, const boost::shared_ptr<ObjectFactory>& factory);
// The object made by the factory of the number; null when none is registered.
std::unique_ptr<Serializable> CreateObjectByClassID(uint32_t classId);

// Test support: forgets every registration.
void ClearObjectFactoriesForTesting();

}  // namespace Serialization
