/*
 * Keeps the global list of meta classes and answers which interfaces an object offers.
 * NewMetaClass builds each one under the lock, and the base constructor links it at the head,
 * where First starts a walk. Query turns to the object, whose default QueryInterface passes the
 * number back to its own meta class.
 */
#include "processor/interface.h"

#include "common/sync.h"

namespace Processor {

namespace {

// Constant-initialised, so it is usable by meta classes made during static initialisation.
Common::RecursiveLock g_metaClassLock;
std::atomic<const MetaClass*> g_firstMetaClass{nullptr};

}  // namespace

void MetaClass::Lock() { g_metaClassLock.Lock(); }

void MetaClass::Unlock() { g_metaClassLock.Unlock(); }

const MetaClass* MetaClass::First() { return g_firstMetaClass.load(std::memory_order_acquire); }

// A relaxed load is enough: the lock held by the caller keeps other writers out.
MetaClass::MetaClass() : m_next(g_firstMetaClass.load(std::memory_order_relaxed))
{
    // Pairs with the acquire load in First, so a reader that reaches this node also sees its
    // m_next.
    g_firstMetaClass.store(this, std::memory_order_release);
}

MetaClass::~MetaClass() = default;

InterfaceMetaClass::InterfaceMetaClass(uint32_t number, std::vector<InterfaceMetaClass*> bases)
    : m_number(number), m_bases(std::move(bases))
{
}

QueryResult InterfaceMetaClass::Query(Interface* object) const
{
    if (!object)
        return QueryResult();
    InterfaceMetaClass* own = object->GetMetaClass();
    if (own && own->Number() == m_number)
        return own->QueryByNumber(object, m_number);
    return object->QueryInterface(m_number);
}

QueryResult InterfaceMetaClass::QueryByNumber(Interface* object, uint32_t number) const
{
    QueryResult r;
    if (!object || number != m_number)
        return r;
    r.pointer = AutoRef<Interface>(object);
    r.metaClass = const_cast<InterfaceMetaClass*>(this);
    return r;
}

// Visits direct bases only; going deeper is up to the visitor.
bool InterfaceMetaClass::VisitBases(const std::function<bool(const InterfaceMetaClass&)>& visitor) const
{
    for (const InterfaceMetaClass* base : m_bases) {
        if (visitor(*base))
            return true;
    }
    return false;
}

void InterfaceMetaClass::AddRef(const Interface* object) const
{
    if (object)
        object->AddRef();
}

bool InterfaceMetaClass::AddRefIfAlive(const Interface* object) const { return object && object->AddRefIfAlive(); }

void InterfaceMetaClass::Release(const Interface* object) const
{
    if (object)
        object->Release();
}

namespace Detail {

InterfaceMetaClass* NewMetaClass(uint32_t number, std::vector<InterfaceMetaClass*> bases)
{
    // Taken again while MetaClassOf already holds it, which works only because the lock is
    // re-entrant.
    MetaClassLock lock;
    return new InterfaceMetaClass(number, std::move(bases));
}

}  // namespace Detail

InterfaceMetaClass& Interface::StaticMetaClass() { return MetaClassOf<Interface>(); }

// GetMetaClass is virtual, so an object without its own override answers for the one number its
// meta class reports.
QueryResult Interface::QueryInterface(uint32_t number) { return GetMetaClass()->QueryByNumber(this, number); }

InterfaceMetaClass* Interface::GetMetaClass() const { return &StaticMetaClass(); }

Interface::~Interface() = default;

}  // namespace Processor
