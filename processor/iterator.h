#pragma once
// Iterators of the runtime and the generic container interface.
//
// An iterator belongs to whoever asked for it and is deleted through its destructor. It
// stands on a position: Next moves on and stays at the end once there; Prev moves back
// (from the end to the last item) and stays at the first item once there; IsValid is true
// while the position is not the end.
#include "processor/interface.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Processor {

class Iterator {
public:
    virtual ~Iterator();
    virtual void Prev() = 0;
    virtual void Next() = 0;
    virtual bool IsValid() const = 0;
};

class InterfaceIterator : public Iterator {
public:
    // The item at the position with a reference of its own; the null-reference error at
    // the end or when the position holds an empty reference.
    virtual AutoRef<Interface> Current() const = 0;
};

// Reads the current item as an interface reference: the one routine callers use.
AutoRef<Interface> CurrentItem(const InterfaceIterator& iterator);

// The generic container: an iterator over its items, for an item given or for all (empty
// item). Its meta class names no base interfaces.
class IfaceContainer : public Interface {
    PROCESSOR_INTERFACE(IfaceContainer, 0x20122E10u)
public:
    virtual std::unique_ptr<InterfaceIterator> CreateIterator(const AutoRef<Interface>& item) = 0;
};

namespace Detail {
template <class T>
AutoRef<Interface> ItemRef(const AutoRef<T>& item)
{
    return AutoRef<Interface>(item.Get());
}
template <class T>
AutoRef<Interface> ItemRef(const MemberRefPtr<T>& item)
{
    AutoRef<T> strong = item.Get();
    return AutoRef<Interface>(strong.Get());
}
}  // namespace Detail

// An iterator over the items of an ordered range (a map's values or a list), holding
// the first position, the current one and the end. The keeper holds the object that owns
// the range while the iterator lives; the range must not change meanwhile.
template <class It, class Get>
class RangeIterator : public InterfaceIterator {
public:
    RangeIterator(It first, It end, AutoRef<const RefObject> keeper, Get get)
        : m_keeper(std::move(keeper)), m_first(first), m_position(first), m_end(end), m_get(get)
    {
    }
    void Prev() override
    {
        if (m_position != m_first)
            --m_position;
    }
    void Next() override
    {
        if (m_position != m_end)
            ++m_position;
    }
    bool IsValid() const override { return m_position != m_end; }
    AutoRef<Interface> Current() const override
    {
        if (m_position == m_end)
            ThrowNullReference();
        AutoRef<Interface> item = m_get(*m_position);
        if (!item)
            ThrowNullReference();
        return item;
    }

private:
    AutoRef<const RefObject> m_keeper;
    It m_first;
    It m_position;
    It m_end;
    Get m_get;
};

// Over a map whose values are AutoRef or MemberRefPtr references, in key order.
template <class Map>
std::unique_ptr<InterfaceIterator> PairedStlIterator(const Map& map, AutoRef<const RefObject> keeper)
{
    auto get = [](const typename Map::value_type& entry) { return Detail::ItemRef(entry.second); };
    return std::unique_ptr<InterfaceIterator>(
        new RangeIterator<typename Map::const_iterator, decltype(get)>(map.begin(), map.end(), std::move(keeper), get));
}

// Over a list of references that the iterator keeps itself.
class ListIterator : public InterfaceIterator {
public:
    explicit ListIterator(std::vector<AutoRef<Interface>> items) : m_items(std::move(items)) {}
    void Prev() override
    {
        if (m_position > 0)
            --m_position;
    }
    void Next() override
    {
        if (m_position < m_items.size())
            ++m_position;
    }
    bool IsValid() const override { return m_position < m_items.size(); }
    AutoRef<Interface> Current() const override;

private:
    std::vector<AutoRef<Interface>> m_items;
    size_t m_position = 0;
};

}  // namespace Processor
