#include "datasync/db/site_card_handler_impl.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;

const Common::GUID kPending = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kIncoming = Common::Guid::ParseOrThrow("00000001-0002-0003-0405-060708090A0B");

struct Payload {
    int value = 0;
};

class ListPublisher : public CardPublisher {
public:
    void Publish(const Card& card) override { cards.push_back(card); }
    std::vector<Card> cards;
};

// A handler of card type 4 that records what reached it and throws where it is told to.
class RecordingHandler : public SiteCardHandlerImpl<Payload, Common::GUID, 4> {
public:
    Common::Error HandleCard(const Card&) override { return Common::Error::NoError(); }

    std::vector<std::string> calls;
    std::vector<Common::GUID> cancelled;
    bool throwInPublish = false;
    bool throwInReset = false;
    bool throwInCancel = false;

protected:
    void PublishInformationalCards(CardPublisher& publisher) override
    {
        calls.push_back("informational");
        publisher.Publish(Card(PERFORM_CREATE, kPending, 4));
        if (throwInPublish)
            throw Common::Error(1, 0x1234, "publication failed");
        publisher.Publish(Card(PERFORM_CREATE, kIncoming, 4));
    }
    void PublishDumpCards(CardPublisher& publisher) override
    {
        calls.push_back("dump");
        publisher.Publish(Card(PERFORM_ASSIGN, kIncoming, 4));
    }
    void ResetState() override
    {
        calls.push_back("reset");
        if (throwInReset)
            throw Common::Error(2, 0x2345, "reset failed");
    }
    void OnCreateCancelled(const Common::GUID& id) override
    {
        cancelled.push_back(id);
        if (throwInCancel)
            throw Common::Error(3, 0x3456, "cancel failed");
    }
};

TEST(SiteCardHandlerImpl, PublicationByMode)
{
    struct Case {
        uint32_t mode;
        std::vector<std::string> calls;
        size_t cards;
    };
    const Case cases[] = {
        {0, {"informational"}, 2},
        {1, {"dump"}, 1},
        {2, {}, 0},
        {0xFFFFFFFFu, {}, 0},
    };
    for (const Case& c : cases) {
        RecordingHandler handler;
        ListPublisher publisher;
        EXPECT_TRUE(handler.PublishCards(c.mode, publisher).IsSuccess()) << c.mode;
        EXPECT_EQ(handler.calls, c.calls) << c.mode;
        EXPECT_EQ(publisher.cards.size(), c.cards) << c.mode;
    }
    EXPECT_EQ((RecordingHandler::kCardType), 4u);
}

TEST(SiteCardHandlerImpl, ThrownErrorsAreReturned)
{
    RecordingHandler handler;
    handler.throwInPublish = handler.throwInReset = handler.throwInCancel = true;
    ListPublisher publisher;
    EXPECT_EQ(handler.PublishCards(0, publisher).Code(), 0x1234u);
    // What was published before the failure stays published.
    EXPECT_EQ(publisher.cards.size(), 1u);
    EXPECT_EQ(handler.ResetHandler().Code(), 0x2345u);
    EXPECT_EQ(handler.CardsMerged(Card(PERFORM_CREATE, kPending, 4), Card(PERFORM_DELETE, kIncoming, 4)).Code(),
              0x3456u);

    handler.throwInReset = false;
    EXPECT_TRUE(handler.ResetHandler().IsSuccess());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"informational", "reset", "reset"}));
}

// Only a creation that is still pending when its deletion arrives is cancelled.
TEST(SiteCardHandlerImpl, OnlyCreateThenDeleteCancelsTheCreation)
{
    const StatementType verbs[] = {PERFORM_CREATE, PERFORM_ASSIGN, PERFORM_RETRIEVE, PERFORM_DELETE};
    for (StatementType pending : verbs) {
        for (StatementType incoming : verbs) {
            RecordingHandler handler;
            Common::Error result =
                handler.CardsMerged(Card(pending, kPending, 4), Card(incoming, kIncoming, 4));
            EXPECT_TRUE(result.IsSuccess());
            const bool cancels = pending == PERFORM_CREATE && incoming == PERFORM_DELETE;
            ASSERT_EQ(handler.cancelled.size(), cancels ? 1u : 0u) << pending << "/" << incoming;
            // The identifier is the new card's.
            if (cancels) {
                EXPECT_EQ(handler.cancelled[0], kIncoming);
            }
            EXPECT_TRUE(handler.calls.empty());
        }
    }
}

}  // namespace
