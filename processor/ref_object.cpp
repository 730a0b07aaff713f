/*
 * Ends objects when their count reaches zero and keeps member links, which point at an object
 * without counting it. The links to one member form a doubly linked list whose head sits in a
 * table keyed by the member's address. Resolving a link turns it into a counted reference under
 * the table's lock; the last Release takes the same lock to empty the links before the object is
 * deleted, so a link never leads to freed memory.
 */
#include "processor/ref_object.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace Processor {

struct RefKeep::MemberLink {
    const RefObject* owner = nullptr;
    const RefObject* member = nullptr;
    void* typed = nullptr;
    // The other links to the same member.
    MemberLink* prev = nullptr;
    MemberLink* next = nullptr;
};

namespace {

// The member references by the object they point at. One lock guards the table and every
// link's member; resolving a link takes it, so a member that is being destroyed is either
// still found with a live count or already gone from its links.
struct MemberTable {
    std::mutex lock;
    std::unordered_map<const RefObject*, RefKeep::MemberLink*> heads;
};

MemberTable& Members()
{
    // Never destroyed: objects may die during the process's exit.
    static MemberTable* table = new MemberTable;
    return *table;
}

}  // namespace

void* RefKeep::RefObjectAlloc(size_t size) { return ::operator new(size); }

void RefKeep::RefObjectFree(void* storage) noexcept { ::operator delete(storage); }

namespace {

// Both with the table's lock held.
void Link(std::unordered_map<const RefObject*, RefKeep::MemberLink*>& heads, RefKeep::MemberLink* link)
{
    // The map may throw while inserting; nothing in the list has changed by then.
    RefKeep::MemberLink*& head = heads[link->member];
    link->prev = nullptr;
    link->next = head;
    if (head)
        head->prev = link;
    head = link;
}

void Unlink(std::unordered_map<const RefObject*, RefKeep::MemberLink*>& heads, RefKeep::MemberLink* link)
{
    // A null member means the link is in no list, either never set or already emptied by
    // ObjectDying.
    if (!link->member)
        return;
    if (link->prev) {
        link->prev->next = link->next;
    } else {
        // No predecessor means this link is the head, so the table has an entry for it; the entry
        // goes with its last link.
        auto it = heads.find(link->member);
        if (link->next)
            it->second = link->next;
        else
            heads.erase(it);
    }
    if (link->next)
        link->next->prev = link->prev;
    link->prev = link->next = nullptr;
    link->member = nullptr;
    link->typed = nullptr;
}

}  // namespace

RefKeep::MemberLink* RefKeep::AddObjectPair(const RefObject* owner, const RefObject* member, void* typedMember)
{
    // Frees the link if ResetMember throws.
    std::unique_ptr<MemberLink> link(new MemberLink);
    link->owner = owner;
    ResetMember(link.get(), member, typedMember);
    return link.release();
}

void RefKeep::ResetMember(MemberLink* link, const RefObject* member, void* typedMember)
{
    if (!link)
        return;
    MemberTable& t = Members();
    std::lock_guard<std::mutex> guard(t.lock);
    // Already in the right list, or in none when both are null; only the typed pointer can differ.
    if (link->member == member) {
        link->typed = member ? typedMember : nullptr;
        return;
    }
    Unlink(t.heads, link);
    if (member) {
        // Set before linking, because Release skips ObjectDying while this flag is false and the
        // links would then dangle.
        member->m_hasMembers.store(true, std::memory_order_release);
        link->member = member;
        link->typed = typedMember;
        try {
            Link(t.heads, link);
        } catch (...) {
            // The link never entered a list, so it must read as empty or a later Unlink would look
            // for a missing entry.
            link->member = nullptr;
            link->typed = nullptr;
            throw;
        }
    }
}

void RefKeep::ReleaseMember(MemberLink* link) noexcept
{
    if (!link)
        return;
    {
        MemberTable& t = Members();
        std::lock_guard<std::mutex> guard(t.lock);
        Unlink(t.heads, link);
    }
    delete link;
}

void* RefKeep::ResolveMember(const MemberLink* link) noexcept
{
    if (!link)
        return nullptr;
    MemberTable& t = Members();
    std::lock_guard<std::mutex> guard(t.lock);
    // Reading the member is valid here because its deletion must first pass ObjectDying, which
    // waits for this lock. On success the caller owns the added reference.
    if (link->member && link->member->AddRefIfAlive())
        return link->typed;
    return nullptr;
}

const RefObject* RefKeep::OwnerOf(const MemberLink* link) noexcept { return link ? link->owner : nullptr; }

void RefKeep::ObjectDying(const RefObject* object) noexcept
{
    MemberTable& t = Members();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.heads.find(object);
    if (it == t.heads.end())
        return;
    // Links are emptied but not deleted: their holders still free them through ReleaseMember.
    for (MemberLink* link = it->second; link;) {
        MemberLink* next = link->next;
        link->member = nullptr;
        link->typed = nullptr;
        link->prev = link->next = nullptr;
        link = next;
    }
    t.heads.erase(it);
}

RefObject::~RefObject() = default;

void RefObject::Release() const noexcept
{
    // fetch_sub returns the count before the decrement: 2 leaves one reference, 1 means this was
    // the last.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (m_hasMembers.load(std::memory_order_acquire))
        RefKeep::ObjectDying(this);
    delete this;
}

bool RefObject::AddRefIfAlive() const noexcept
{
    uint32_t n = m_refs.load(std::memory_order_relaxed);
    while (n != 0) {
        // A failed exchange reloads n, so the loop retries with the current count and stops at 0;
        // a dying object is never revived.
        if (m_refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

}  // namespace Processor
