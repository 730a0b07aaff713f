#include "processor/iterator.h"
#include "processor/ref_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Processor::AutoRef;
using Processor::Cast;
using Processor::Interface;
using Processor::InterfaceMetaClass;
using Processor::MemberRefPtr;
using Processor::QueryResult;

std::atomic<int> g_destroyed{0};

class Shape : public Interface {
    PROCESSOR_INTERFACE(Shape, 0x51000001u)
public:
    virtual int Corners() const = 0;
};

class Named : public Interface {
    PROCESSOR_INTERFACE(Named, 0x51000002u)
public:
    virtual std::string Name() const = 0;
};

class Square : public Shape {
    PROCESSOR_INTERFACE(Square, 0x51000003u, Shape)
public:
    virtual int Side() const = 0;
};

class SquareImpl : public Square, public Named {
public:
    explicit SquareImpl(int side) : m_side(side) {}
    ~SquareImpl() override { ++g_destroyed; }

    QueryResult QueryInterface(uint32_t number) override
    {
        return Processor::QueryFor<Square, Shape, Named>(this, number);
    }
    int Corners() const override { return 4; }
    int Side() const override { return m_side; }
    std::string Name() const override { return "square"; }

private:
    int m_side;
};

class Failing : public Processor::RefObject {
public:
    Failing() : m_buffer(1000, 'x') { throw std::runtime_error("half made"); }

private:
    std::string m_buffer;
};

// Starts waiting threads at the same moment.
class Gate {
public:
    void Wait()
    {
        ++m_waiting;
        while (!m_open.load())
            std::this_thread::yield();
    }
    void OpenWhen(int waiting)
    {
        while (m_waiting.load() < waiting)
            std::this_thread::yield();
        m_open = true;
    }

private:
    std::atomic<int> m_waiting{0};
    std::atomic<bool> m_open{false};
};

class RefObjects : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(RefObjects, TheLastReferenceDestroysTheObject)
{
    AutoRef<SquareImpl> a = Processor::Create<SquareImpl>(3);
    EXPECT_EQ(a->RefCount(), 1u);
    {
        AutoRef<SquareImpl> b = a;
        AutoRef<Shape> c = a;
        EXPECT_EQ(a->RefCount(), 3u);
        AutoRef<Shape> d = std::move(c);
        EXPECT_FALSE(c);
        EXPECT_EQ(a->RefCount(), 3u);
    }
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(g_destroyed.load(), 0);
    a.Release();
    EXPECT_FALSE(a);
    EXPECT_EQ(g_destroyed.load(), 1);
    a.Release();  // empty: nothing
    EXPECT_EQ(g_destroyed.load(), 1);
}

TEST_F(RefObjects, AHalfMadeObjectGivesItsStorageBack)
{
    // LeakSanitizer checks that the storage went back.
    EXPECT_THROW(Processor::Create<Failing>(), std::runtime_error);
}

TEST_F(RefObjects, AnEmptyReferenceRaisesTheNullReferenceError)
{
    AutoRef<Shape> empty;
    try {
        empty->Corners();
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x10001u);
        EXPECT_EQ(e.NarrowText(), "Attempt to use null reference.");
    }
    EXPECT_THROW(Processor::ThrowNullReference(), Processor::Error);
}

TEST_F(RefObjects, ReleaseStormFromManyThreads)
{
    const int kThreads = 8;
    const int kRounds = 20000;
    AutoRef<SquareImpl> object = Processor::Create<SquareImpl>(1);
    std::vector<AutoRef<SquareImpl>> own(kThreads, object);
    object.Release();
    Gate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            gate.Wait();
            for (int i = 0; i < kRounds; ++i) {
                AutoRef<Shape> copy = own[t];
                AutoRef<Named> named = Cast<Named>(copy);
                EXPECT_EQ(named->Name(), "square");
            }
            own[t].Release();
        });
    }
    gate.OpenWhen(kThreads);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(g_destroyed.load(), 1);
}

TEST_F(RefObjects, QueryInterfaceByNumber)
{
    AutoRef<SquareImpl> object = Processor::Create<SquareImpl>(5);
    Shape* asShape = object.Get();
    Named* asNamed = object.Get();

    QueryResult r = asShape->QueryInterface(Named::kInterfaceNumber);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.metaClass, &Named::StaticMetaClass());
    EXPECT_EQ(static_cast<Named*>(r.pointer.Get()), asNamed);
    EXPECT_EQ(object->RefCount(), 2u);
    r = QueryResult();
    EXPECT_EQ(object->RefCount(), 1u);

    EXPECT_FALSE(asNamed->QueryInterface(0x7777u));
    EXPECT_FALSE(asNamed->QueryInterface(Interface::kInterfaceNumber));
    EXPECT_EQ(object->RefCount(), 1u);

    AutoRef<Square> square = Cast<Square>(AutoRef<Named>(asNamed));
    ASSERT_TRUE(square);
    EXPECT_EQ(square->Side(), 5);
    EXPECT_EQ(Cast<Shape>(square)->Corners(), 4);
    EXPECT_FALSE(Cast<Square>(static_cast<Interface*>(nullptr)));
}

// An object that answers a number with another interface: the cast asks the answering
// meta class, which converts only to its own number, so the cast comes back empty.
class Confused : public Shape {
public:
    QueryResult QueryInterface(uint32_t number) override
    {
        if (number == Named::kInterfaceNumber)
            return Processor::QueryFor<Shape>(this, Shape::kInterfaceNumber);
        return Processor::QueryFor<Shape>(this, number);
    }
    int Corners() const override { return 0; }
};

TEST_F(RefObjects, ACastNeedsTheAnswerToBeOfTheAskedNumber)
{
    AutoRef<Confused> object = Processor::Create<Confused>();
    EXPECT_FALSE(Cast<Named>(object));
    EXPECT_EQ(object->RefCount(), 1u);
}

TEST_F(RefObjects, MetaClasses)
{
    InterfaceMetaClass& square = Square::StaticMetaClass();
    EXPECT_EQ(square.Number(), 0x51000003u);
    EXPECT_TRUE(square.Name().empty());
    ASSERT_EQ(square.Bases().size(), 1u);
    EXPECT_EQ(square.Bases()[0], &Shape::StaticMetaClass());
    EXPECT_TRUE(Shape::StaticMetaClass().Bases().empty());

    std::vector<uint32_t> seen;
    EXPECT_TRUE(square.VisitBases([&](const InterfaceMetaClass& m) {
        seen.push_back(m.Number());
        return true;
    }));
    EXPECT_EQ(seen, std::vector<uint32_t>{Shape::kInterfaceNumber});
    EXPECT_FALSE(square.VisitBases([](const InterfaceMetaClass&) { return false; }));

    // Each is in the global list once.
    int found = 0;
    for (const Processor::MetaClass* m = Processor::MetaClass::First(); m; m = m->Next())
        found += m == &square ? 1 : 0;
    EXPECT_EQ(found, 1);

    AutoRef<SquareImpl> object = Processor::Create<SquareImpl>(2);
    Shape* shape = object.Get();
    QueryResult self = Shape::StaticMetaClass().Query(shape);
    ASSERT_TRUE(self);
    EXPECT_EQ(self.pointer.Get(), static_cast<Interface*>(shape));
    QueryResult named = Named::StaticMetaClass().Query(shape);
    ASSERT_TRUE(named);
    EXPECT_EQ(named.metaClass->Number(), Named::kInterfaceNumber);
    EXPECT_FALSE(Named::StaticMetaClass().QueryByNumber(shape, Shape::kInterfaceNumber));
    EXPECT_EQ(object->RefCount(), 3u);
    self = QueryResult();
    named = QueryResult();

    EXPECT_TRUE(square.AddRefIfAlive(shape));
    EXPECT_EQ(object->RefCount(), 2u);
    square.Release(shape);
    square.AddRef(shape);
    square.Release(shape);
    EXPECT_EQ(object->RefCount(), 1u);
}

class FirstUse : public Interface {
    PROCESSOR_INTERFACE(FirstUse, 0x51000004u, Named, Shape)
};

TEST_F(RefObjects, AMetaClassIsMadeOnceWhenThreadsRaceForIt)
{
    const int kThreads = 8;
    std::vector<InterfaceMetaClass*> seen(kThreads);
    Gate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            gate.Wait();
            seen[t] = &FirstUse::StaticMetaClass();
        });
    }
    gate.OpenWhen(kThreads);
    for (std::thread& t : threads)
        t.join();
    for (InterfaceMetaClass* m : seen)
        EXPECT_EQ(m, seen[0]);
    EXPECT_EQ(seen[0]->Bases().size(), 2u);
}

TEST_F(RefObjects, AMemberReferenceDoesNotKeepItsTargetAlive)
{
    AutoRef<SquareImpl> owner = Processor::Create<SquareImpl>(1);
    AutoRef<SquareImpl> target = Processor::Create<SquareImpl>(2);
    MemberRefPtr<Square> member(owner.Get(), target.Get());
    EXPECT_EQ(target->RefCount(), 1u);
    {
        AutoRef<Square> resolved = member.Get();
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->Side(), 2);
        EXPECT_EQ(target->RefCount(), 2u);
    }
    MemberRefPtr<Square> copy = member;
    MemberRefPtr<Square> moved = std::move(copy);
    target.Release();
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_FALSE(member.Get());
    EXPECT_FALSE(moved.Get());

    AutoRef<SquareImpl> other = Processor::Create<SquareImpl>(7);
    member.Reset(other.Get());
    EXPECT_EQ(member.Get()->Side(), 7);
    member.Reset();
    EXPECT_FALSE(member.Get());
    EXPECT_EQ(other->RefCount(), 1u);
}

TEST_F(RefObjects, MemberReferencesResolvedWhileTheTargetDies)
{
    const int kThreads = 6;
    for (int round = 0; round < 50; ++round) {
        AutoRef<SquareImpl> target = Processor::Create<SquareImpl>(round);
        std::vector<MemberRefPtr<Square>> members;
        for (int t = 0; t < kThreads; ++t)
            members.emplace_back(nullptr, target.Get());
        Gate gate;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                gate.Wait();
                // Until the target is seen gone; every resolved reference is usable.
                for (;;) {
                    AutoRef<Square> r = members[t].Get();
                    if (!r)
                        break;
                    EXPECT_EQ(r->Side(), round);
                }
            });
        }
        gate.OpenWhen(kThreads);
        target.Release();
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(g_destroyed.load(), round + 1);
    }
}

TEST_F(RefObjects, PairedIteratorOverAMap)
{
    AutoRef<SquareImpl> owner = Processor::Create<SquareImpl>(0);
    AutoRef<SquareImpl> b = Processor::Create<SquareImpl>(2);
    std::map<std::string, AutoRef<Square>> strong;
    strong["b"] = b;
    strong["a"] = Processor::Create<SquareImpl>(1);
    strong["c"] = Processor::Create<SquareImpl>(3);

    auto it = Processor::PairedStlIterator(strong, AutoRef<const Processor::RefObject>(owner.Get()));
    std::vector<int> sides;
    for (; it->IsValid(); it->Next())
        sides.push_back(Cast<Square>(Processor::CurrentItem(*it))->Side());
    EXPECT_EQ(sides, (std::vector<int>{1, 2, 3}));
    it->Next();  // stays at the end
    EXPECT_FALSE(it->IsValid());
    EXPECT_THROW(it->Current(), Processor::Error);
    it->Prev();  // from the end to the last
    EXPECT_EQ(Cast<Square>(it->Current())->Side(), 3);
    it->Prev();
    it->Prev();
    it->Prev();  // stays at the first
    EXPECT_EQ(Cast<Square>(it->Current())->Side(), 1);

    // Member references: an item whose target is gone raises the null-reference error.
    std::map<std::string, MemberRefPtr<Square>> weak;
    weak.emplace("b", MemberRefPtr<Square>(owner.Get(), b.Get()));
    auto wit = Processor::PairedStlIterator(weak, AutoRef<const Processor::RefObject>(owner.Get()));
    EXPECT_EQ(Cast<Square>(wit->Current())->Side(), 2);
    strong.clear();
    b.Release();
    EXPECT_THROW(wit->Current(), Processor::Error);

    std::map<std::string, AutoRef<Square>> none;
    EXPECT_FALSE(Processor::PairedStlIterator(none, AutoRef<const Processor::RefObject>())->IsValid());

    Processor::ListIterator list({AutoRef<Interface>(static_cast<Shape*>(owner.Get())), AutoRef<Interface>()});
    EXPECT_TRUE(list.IsValid());
    EXPECT_EQ(Cast<Square>(list.Current())->Side(), 0);
    list.Next();
    EXPECT_THROW(list.Current(), Processor::Error);
    list.Next();
    list.Next();
    EXPECT_FALSE(list.IsValid());
}

}  // namespace
