#pragma once
// The interface registry that components and add-ons carry: an interface pointer by the name
// of its type, so that code holding only the registry reaches the object's other interfaces.
//
// The key of an interface I is the run-time type name of I* (typeid(I*).name()). Register and
// Find form it from the type, so no key is written by hand; the stored pointer is the object
// converted to I* at registration, so it converts back without adjustment.
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>

namespace Common {

template <class Interface>
const char* InterfaceKey() noexcept
{
    return typeid(Interface*).name();
}

class DynamicCaster {
public:
    virtual ~DynamicCaster() = default;
    // The interface registered under the key (compared exactly, case included), or null;
    // null for a null key.
    virtual void* FindInterface(const char* key) const = 0;

    template <class Interface>
    Interface* Find() const
    {
        return static_cast<Interface*>(FindInterface(InterfaceKey<Interface>()));
    }
};

// Derive from it virtually, beside interfaces that derive virtually from DynamicCaster, so
// that the object holds one DynamicCaster. A fresh registry answers its own DynamicCaster.
class DynamicCasterImpl : public virtual DynamicCaster {
public:
    DynamicCasterImpl();
    ~DynamicCasterImpl() override;
    // The entries point into this object: a copy would point into another.
    DynamicCasterImpl(const DynamicCasterImpl&) = delete;
    DynamicCasterImpl& operator=(const DynamicCasterImpl&) = delete;

    // Enters or replaces the pointer under the key; a null key or pointer changes nothing.
    void RegisterInterface(const char* key, void* pointer);
    void* FindInterface(const char* key) const override;

    template <class Interface>
    void Register(Interface* pointer)
    {
        RegisterInterface(InterfaceKey<Interface>(), static_cast<void*>(pointer));
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, void*> m_interfaces;
};

}  // namespace Common
