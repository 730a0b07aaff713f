/*
 * Reads the item at an iterator's position, with an error in place of an empty reference.
 */
#include "processor/iterator.h"

namespace Processor {

Iterator::~Iterator() = default;

AutoRef<Interface> CurrentItem(const InterfaceIterator& iterator) { return iterator.Current(); }

AutoRef<Interface> ListIterator::Current() const
{
    // The range test comes first, so the end position is never indexed.
    if (m_position >= m_items.size() || !m_items[m_position])
        ThrowNullReference();
    return m_items[m_position];
}

}  // namespace Processor
