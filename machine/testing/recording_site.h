#pragma once
// Test support for the components of machine/: a component manager over a map of
// components, a sync site that records what it is asked, and the serving of one call
// packet made by hand through a stub. Tests only.
#include "binding/component.h"
#include "binding/routine.h"
#include "binding/testing/loopback.h"
#include "datasync/sync_site.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace MachineTesting {

using DataSynchronization::Card;

// The routine of a parameters packet made by hand, run; the reply body's text.
inline std::string Serve(Core::ComponentStub& stub, uint32_t method, const std::string& packet, uint64_t version = 3)
{
    auto handler = boost::make_shared<BindingTesting::RecordingHandler>();
    std::unique_ptr<Core::Routine> routine;
    stub.CreateRoutine(routine, method, reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), version,
                       handler);
    Common::Error ran;
    routine->Run(ran);
    EXPECT_TRUE(ran.IsSuccess());
    return SerializationTesting::Text(handler->body);
}

// A component manager over a map of component numbers.
class Components : public ComponentManagement::ComponentManager {
public:
    ComponentManagement::Component* GetComponent(uint32_t number) override
    {
        auto it = components.find(number);
        return it == components.end() ? nullptr : it->second;
    }
    std::vector<uint32_t> GetComponentNumbers() override
    {
        std::vector<uint32_t> numbers;
        for (const auto& c : components)
            numbers.push_back(c.first);
        return numbers;
    }
    void RegisterComponent(std::unique_ptr<ComponentManagement::Component>) override {}
    void RequireComponent(uint32_t, uint32_t) override {}
    void ForEachComponent(ComponentManagement::ComponentWalker&) override {}
    std::map<uint32_t, ComponentManagement::Component*> components;
};

// A sync site that records what it is asked.
class RecordingSite : public ComponentManagement::Component, public DataSynchronization::SyncSite {
public:
    RecordingSite() { Register<DataSynchronization::SyncSite>(this); }
    uint32_t GetNumber() const override { return DataSynchronization::kSyncSiteComponent; }
    std::string GetName() const override { return "SyncSlot"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error PublishCardHandler(uint32_t type, DataSynchronization::SiteCardHandler* h, uint32_t component) override
    {
        std::lock_guard<std::mutex> hold(lock);
        published.push_back({type, component});
        handler = h;
        return refusePublish;
    }
    Common::Error UnpublishCardHandler(uint32_t type, DataSynchronization::SiteCardHandler* h) override
    {
        std::lock_guard<std::mutex> hold(lock);
        unpublished.push_back(type);
        if (h == handler)
            handler = nullptr;
        return Common::Error();
    }
    Common::Error PublishCard(const Card& card) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            cards.push_back(card);
        }
        changed.notify_all();
        return refuseCard;
    }
    Common::Error Detach() override
    {
        ++detaches;
        return refuseDetach;
    }
    size_t WaitForCards(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return cards.size() >= count; });
        return cards.size();
    }
    size_t CardCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return cards.size();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, uint32_t>> published;
    std::vector<uint32_t> unpublished;
    DataSynchronization::SiteCardHandler* handler = nullptr;
    std::vector<Card> cards;
    int detaches = 0;
    Common::Error refusePublish, refuseDetach, refuseCard;
};

}  // namespace MachineTesting
