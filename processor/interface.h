#pragma once
// Numbered interfaces of the runtime and their meta classes.
//
// An interface is an abstract class derived from Processor::Interface (and so, virtually,
// from RefObject), identified by a 32-bit number that its meta class reports. One meta
// class exists per interface; it is made on first use under the global meta-class lock
// and linked into the global list of meta classes, where it stays until the process ends.
// Objects are reached from one interface to another by asking QueryInterface with the
// target's number; an empty answer means that the object is not of that kind.
//
// An interface declares itself with PROCESSOR_INTERFACE:
//
//   class Products : public Processor::IfaceContainer {
//       PROCESSOR_INTERFACE(Products, 0x2266C80D, Processor::IfaceContainer)
//   public:
//       virtual ... = 0;
//   };
//
// and an implementation answers for the interfaces it offers:
//
//   Processor::QueryResult QueryInterface(uint32_t number) override
//   {
//       return Processor::QueryFor<Products, Processor::IfaceContainer>(this, number);
//   }
#include "processor/ref_object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Processor {

class Interface;
class InterfaceMetaClass;

// The answer of QueryInterface: the interface with an added reference and its meta
// class, or an empty pair.
struct QueryResult {
    AutoRef<Interface> pointer;
    InterfaceMetaClass* metaClass = nullptr;

    explicit operator bool() const noexcept { return pointer && metaClass; }
};

// The base of all meta classes: the global list and its lock.
class MetaClass {
public:
    // The global meta-class lock, re-entrant: making a meta class makes its bases' first.
    static void Lock();
    static void Unlock();

    // The global list, newest first. Meta classes are never removed.
    static const MetaClass* First();
    const MetaClass* Next() const { return m_next; }

    virtual ~MetaClass();
    MetaClass(const MetaClass&) = delete;
    MetaClass& operator=(const MetaClass&) = delete;

protected:
    // Links the new meta class into the list; the caller holds the lock.
    MetaClass();

private:
    const MetaClass* m_next = nullptr;
};

class MetaClassLock {
public:
    MetaClassLock() { MetaClass::Lock(); }
    ~MetaClassLock() { MetaClass::Unlock(); }
    MetaClassLock(const MetaClassLock&) = delete;
    MetaClassLock& operator=(const MetaClassLock&) = delete;
};

class InterfaceMetaClass : public MetaClass {
public:
    InterfaceMetaClass(uint32_t number, std::vector<InterfaceMetaClass*> bases);

    uint32_t Number() const { return m_number; }
    // Interfaces are known by their numbers; the name is empty.
    const std::u16string& Name() const { return m_name; }
    const std::vector<InterfaceMetaClass*>& Bases() const { return m_bases; }

    // The object as this interface: the object itself when its own meta class has this
    // number, else the object's QueryInterface with it. Empty for a null object.
    QueryResult Query(Interface* object) const;
    // The object with an added reference and this meta class when `number` is this
    // interface's; else an empty pair.
    QueryResult QueryByNumber(Interface* object, uint32_t number) const;
    // Calls the visitor with each base interface's meta class until it answers true;
    // answers whether it did.
    bool VisitBases(const std::function<bool(const InterfaceMetaClass&)>& visitor) const;

    void AddRef(const Interface* object) const;
    // Adds a reference only while the object's count is still at least 1.
    bool AddRefIfAlive(const Interface* object) const;
    void Release(const Interface* object) const;

private:
    uint32_t m_number;
    std::u16string m_name;
    std::vector<InterfaceMetaClass*> m_bases;
};

// A list of interface types (the bases that a meta class names).
template <class... I>
struct InterfaceList {};

namespace Detail {
template <class List>
struct CollectBases;
}

// The meta class of interface I, made on first use.
template <class I>
InterfaceMetaClass& MetaClassOf();

// The abstract base of every interface. Its own meta class has the number 0, which no
// object answers.
class Interface : public virtual RefObject {
public:
    static constexpr uint32_t kInterfaceNumber = 0;
    using BaseInterfaces = InterfaceList<>;
    static InterfaceMetaClass& StaticMetaClass();

    // The base answer: this interface for its own number, nothing for any other.
    virtual QueryResult QueryInterface(uint32_t number);
    virtual InterfaceMetaClass* GetMetaClass() const;

protected:
    Interface() = default;
    ~Interface() override;
};

#define PROCESSOR_INTERFACE(Self, number, ...)                                                     \
public:                                                                                             \
    static constexpr uint32_t kInterfaceNumber = (number);                                          \
    using BaseInterfaces = ::Processor::InterfaceList<__VA_ARGS__>;                                 \
    static ::Processor::InterfaceMetaClass& StaticMetaClass() { return ::Processor::MetaClassOf<Self>(); } \
    ::Processor::InterfaceMetaClass* GetMetaClass() const override { return &StaticMetaClass(); }  \
                                                                                                    \
private:

namespace Detail {

template <>
struct CollectBases<InterfaceList<>> {
    static void Into(std::vector<InterfaceMetaClass*>&) {}
};
template <class First, class... Rest>
struct CollectBases<InterfaceList<First, Rest...>> {
    static void Into(std::vector<InterfaceMetaClass*>& out)
    {
        out.push_back(&MetaClassOf<First>());
        CollectBases<InterfaceList<Rest...>>::Into(out);
    }
};

template <class I>
struct MetaClassSlot {
    static std::atomic<InterfaceMetaClass*> instance;
};
template <class I>
std::atomic<InterfaceMetaClass*> MetaClassSlot<I>::instance{nullptr};

// Makes a meta class under the lock; the new object is never destroyed.
InterfaceMetaClass* NewMetaClass(uint32_t number, std::vector<InterfaceMetaClass*> bases);

}  // namespace Detail

template <class I>
InterfaceMetaClass& MetaClassOf()
{
    std::atomic<InterfaceMetaClass*>& slot = Detail::MetaClassSlot<I>::instance;
    if (InterfaceMetaClass* made = slot.load(std::memory_order_acquire))
        return *made;
    MetaClassLock lock;
    InterfaceMetaClass* made = slot.load(std::memory_order_relaxed);
    if (!made) {
        std::vector<InterfaceMetaClass*> bases;
        Detail::CollectBases<typename I::BaseInterfaces>::Into(bases);
        made = Detail::NewMetaClass(I::kInterfaceNumber, std::move(bases));
        slot.store(made, std::memory_order_release);
    }
    return *made;
}

namespace Detail {
template <class Self>
QueryResult QueryOne(Self*, uint32_t)
{
    return QueryResult();
}
template <class Self, class First, class... Rest>
QueryResult QueryOne(Self* self, uint32_t number)
{
    if (number == First::kInterfaceNumber) {
        First* as = self;
        QueryResult r;
        r.pointer = AutoRef<Interface>(static_cast<Interface*>(as));
        r.metaClass = &First::StaticMetaClass();
        return r;
    }
    return QueryOne<Self, Rest...>(self, number);
}
}  // namespace Detail

// The QueryInterface answer of an object that offers the interfaces I...
template <class... I, class Self>
QueryResult QueryFor(Self* self, uint32_t number)
{
    return Detail::QueryOne<Self, I...>(self, number);
}

// The object as interface T, or an empty reference. When the object answers with a meta
// class of another number, that meta class is asked to convert the answer to T's number.
template <class T>
AutoRef<T> Cast(Interface* object)
{
    if (!object)
        return AutoRef<T>();
    QueryResult r = object->QueryInterface(T::kInterfaceNumber);
    if (!r)
        return AutoRef<T>();
    if (r.metaClass->Number() != T::kInterfaceNumber) {
        QueryResult second = r.metaClass->QueryByNumber(r.pointer.Get(), T::kInterfaceNumber);
        r = std::move(second);
        if (!r || r.metaClass->Number() != T::kInterfaceNumber)
            return AutoRef<T>();
    }
    return AutoRef<T>(static_cast<T*>(r.pointer.Detach()), kAdopt);
}

template <class T, class U>
AutoRef<T> Cast(const AutoRef<U>& object)
{
    return Cast<T>(static_cast<Interface*>(object.Get()));
}

}  // namespace Processor
