#pragma once
// Counted objects of the runtime.
//
// A RefObject starts with one reference, its creator's, and is destroyed (through its
// virtual destructor) when the last reference is released; the count is atomic, so
// references may be taken and dropped on any thread. Storage comes from the runtime's
// allocator (RefKeep::RefObjectAlloc) and goes back through RefKeep::RefObjectFree, also
// for an object whose constructor throws.
//
// AutoRef<T> is a counted reference; MemberRefPtr<T> is a member reference that does not
// keep its target alive and resolves to an empty reference once the target is gone.
#include "processor/error.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Processor {

class RefObject;

// The runtime's bookkeeping of reference objects: their storage and the member references
// that point at them.
class RefKeep {
public:
    // Throws std::bad_alloc when no memory is left.
    static void* RefObjectAlloc(size_t size);
    static void RefObjectFree(void* storage) noexcept;

    struct MemberLink;
    // A member reference of `owner` to `member` (may be null). The caller must hold a
    // reference to `member` while it links it.
    static MemberLink* AddObjectPair(const RefObject* owner, const RefObject* member, void* typedMember);
    // Points the member reference at another object (may be null), under the same rule.
    static void ResetMember(MemberLink* link, const RefObject* member, void* typedMember);
    // Drops the member reference; a null link is ignored.
    static void ReleaseMember(MemberLink* link) noexcept;
    // The member's typed pointer with an added reference, or null when it is gone.
    static void* ResolveMember(const MemberLink* link) noexcept;
    static const RefObject* OwnerOf(const MemberLink* link) noexcept;

private:
    friend class RefObject;
    // Called once the last reference of an object with member references is gone, before
    // its destructor runs.
    static void ObjectDying(const RefObject* object) noexcept;
};

class RefObject {
public:
    static void* operator new(size_t size) { return RefKeep::RefObjectAlloc(size); }
    static void operator delete(void* storage) noexcept { RefKeep::RefObjectFree(storage); }

    void AddRef() const noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one destroys the object.
    void Release() const noexcept;
    // Adds a reference only while the count is still at least 1.
    bool AddRefIfAlive() const noexcept;
    uint32_t RefCount() const noexcept { return m_refs.load(std::memory_order_acquire); }

protected:
    RefObject() noexcept = default;
    // A copy is a new object with a count of its own.
    RefObject(const RefObject&) noexcept {}
    RefObject& operator=(const RefObject&) noexcept { return *this; }
    virtual ~RefObject();

private:
    friend class RefKeep;
    mutable std::atomic<uint32_t> m_refs{1};
    // Set once a member reference has pointed at the object.
    mutable std::atomic<bool> m_hasMembers{false};
};

namespace Detail {
template <class T>
const RefObject* AsRefObject(T* p) noexcept
{
    return p;
}
}  // namespace Detail

// Takes over the reference a pointer carries instead of adding one.
struct AdoptRef {};
constexpr AdoptRef kAdopt{};

template <class T>
class AutoRef {
public:
    AutoRef() noexcept = default;
    AutoRef(std::nullptr_t) noexcept {}
    // Adds a reference.
    explicit AutoRef(T* p) noexcept : m_p(p)
    {
        if (m_p)
            Detail::AsRefObject(m_p)->AddRef();
    }
    AutoRef(T* p, AdoptRef) noexcept : m_p(p) {}
    AutoRef(const AutoRef& other) noexcept : AutoRef(other.m_p) {}
    AutoRef(AutoRef&& other) noexcept : m_p(other.Detach()) {}
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    AutoRef(const AutoRef<U>& other) noexcept : AutoRef(static_cast<T*>(other.Get()))
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    AutoRef(AutoRef<U>&& other) noexcept : m_p(other.Detach())
    {
    }
    ~AutoRef() { Release(); }

    AutoRef& operator=(const AutoRef& other) noexcept
    {
        AutoRef(other).Swap(*this);
        return *this;
    }
    AutoRef& operator=(AutoRef&& other) noexcept
    {
        AutoRef(std::move(other)).Swap(*this);
        return *this;
    }
    AutoRef& operator=(std::nullptr_t) noexcept
    {
        Release();
        return *this;
    }

    // Drops the reference (destroying the object when it was the last) and becomes empty.
    void Release() noexcept
    {
        if (T* p = m_p) {
            m_p = nullptr;
            Detail::AsRefObject(p)->Release();
        }
    }
    // Refers to `p` instead, adding a reference to it.
    void Reset(T* p = nullptr) noexcept { AutoRef(p).Swap(*this); }
    // Hands the reference to the caller and becomes empty.
    T* Detach() noexcept
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Swap(AutoRef& other) noexcept { std::swap(m_p, other.m_p); }

    T* Get() const noexcept { return m_p; }
    // Through an empty reference: the null-reference error.
    T* operator->() const
    {
        if (!m_p)
            ThrowNullReference();
        return m_p;
    }
    T& operator*() const { return *operator->(); }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    friend bool operator==(const AutoRef& a, const AutoRef& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator!=(const AutoRef& a, const AutoRef& b) noexcept { return a.m_p != b.m_p; }

private:
    T* m_p = nullptr;
};

// Makes an object with the runtime's allocator; the reference is the creator's one.
template <class T, class... Args>
AutoRef<T> Create(Args&&... args)
{
    return AutoRef<T>(new T(std::forward<Args>(args)...), kAdopt);
}

// A reference held by an object (the owner) to another object (the member) that does not
// keep the member alive: Get gives a counted reference while the member lives and an
// empty one once its last reference is gone. Gets and Resets on different threads are
// safe; one MemberRefPtr object is not meant to be reset by two threads at once.
template <class T>
class MemberRefPtr {
public:
    explicit MemberRefPtr(const RefObject* owner = nullptr, T* member = nullptr)
        : m_link(RefKeep::AddObjectPair(owner, Detail::AsRefObject(member), Typed(member)))
    {
    }
    MemberRefPtr(const MemberRefPtr& other) : MemberRefPtr(RefKeep::OwnerOf(other.m_link), other.Get().Get()) {}
    MemberRefPtr(MemberRefPtr&& other) noexcept : m_link(other.m_link) { other.m_link = nullptr; }
    MemberRefPtr& operator=(const MemberRefPtr& other)
    {
        if (this != &other)
            Reset(other.Get().Get());
        return *this;
    }
    MemberRefPtr& operator=(MemberRefPtr&& other) noexcept
    {
        if (this != &other) {
            RefKeep::ReleaseMember(m_link);
            m_link = other.m_link;
            other.m_link = nullptr;
        }
        return *this;
    }
    ~MemberRefPtr() { RefKeep::ReleaseMember(m_link); }

    // The caller holds a reference to `member` (or passes null).
    void Reset(T* member = nullptr)
    {
        if (!m_link)
            m_link = RefKeep::AddObjectPair(nullptr, Detail::AsRefObject(member), Typed(member));
        else
            RefKeep::ResetMember(m_link, Detail::AsRefObject(member), Typed(member));
    }
    AutoRef<T> Get() const noexcept
    {
        return AutoRef<T>(static_cast<T*>(RefKeep::ResolveMember(m_link)), kAdopt);
    }

private:
    static void* Typed(T* p) noexcept { return const_cast<void*>(static_cast<const void*>(p)); }
    RefKeep::MemberLink* m_link;
};

}  // namespace Processor
