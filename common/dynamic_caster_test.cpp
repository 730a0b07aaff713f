#include "common/dynamic_caster.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Common::DynamicCaster;
using Common::DynamicCasterImpl;

struct First : virtual DynamicCaster {
    virtual int A() = 0;
};
struct Second : virtual DynamicCaster {
    virtual int B() = 0;
};
struct Unregistered {
    virtual ~Unregistered() = default;
};

// An object with several interfaces and one registry, as components are built.
class Component : public First, public Second, public DynamicCasterImpl {
public:
    Component()
    {
        Register<First>(this);
        Register<Second>(this);
    }
    int A() override { return 1; }
    int B() override { return 2; }
};

TEST(DynamicCaster, FindsEachInterfaceAtItsOwnAddress)
{
    Component component;
    DynamicCaster& registry = component;

    // Each interface comes back as the object converted to it, whatever its offset.
    EXPECT_EQ(registry.Find<First>(), static_cast<First*>(&component));
    EXPECT_EQ(registry.Find<Second>(), static_cast<Second*>(&component));
    EXPECT_EQ(registry.Find<Second>()->B(), 2);
    EXPECT_EQ(registry.Find<DynamicCaster>(), &registry);
    EXPECT_EQ(registry.Find<Unregistered>(), nullptr);
}

TEST(DynamicCaster, RegistrationRules)
{
    DynamicCasterImpl registry;
    // A fresh registry answers its own interface and nothing else.
    EXPECT_EQ(registry.Find<DynamicCaster>(), static_cast<DynamicCaster*>(&registry));
    EXPECT_EQ(registry.FindInterface("Key"), nullptr);

    int p = 0, q = 0;
    registry.RegisterInterface("Key", &p);
    registry.RegisterInterface("Key", &q);  // the last registration wins
    EXPECT_EQ(registry.FindInterface("Key"), &q);

    registry.RegisterInterface("Key", nullptr);  // ignored
    registry.RegisterInterface(nullptr, &p);     // ignored
    EXPECT_EQ(registry.FindInterface("Key"), &q);

    EXPECT_EQ(registry.FindInterface("key"), nullptr);  // keys keep their case
    EXPECT_EQ(registry.FindInterface("Key "), nullptr);
    EXPECT_EQ(registry.FindInterface(nullptr), nullptr);
}

TEST(DynamicCaster, RegistersAndFindsFromSeveralThreads)
{
    DynamicCasterImpl registry;
    constexpr int kThreads = 4, kKeys = 200;
    std::vector<int> targets(kThreads * kKeys);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                const int index = t * kKeys + k;
                const std::string key = "key" + std::to_string(index);
                registry.RegisterInterface(key.c_str(), &targets[index]);
                EXPECT_EQ(registry.FindInterface(key.c_str()), &targets[index]);
            }
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads * kKeys; ++i)
        EXPECT_EQ(registry.FindInterface(("key" + std::to_string(i)).c_str()), &targets[i]);
}

}  // namespace
