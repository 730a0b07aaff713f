#include "machine/machine_card_handler.h"

#include "common/trace.h"
#include "machine/machine_error.h"
#include "machine/machine_records.h"

namespace MachineManagement {

namespace {

const uint64_t kSiteUnexpectedType = 0x0091011100000001ull;
const uint64_t kSiteUnsupportedVerb = 0x0091011100000002ull;

using DataSynchronization::Card;

}  // namespace

MachineCardHandler::~MachineCardHandler()
{
    if (!m_site)
        return;
    Common::Error e = m_site->UnpublishCardHandler(kCardType, this);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, e);
}

Common::Error MachineCardHandler::HandleCard(const Card& card)
{
    return HandleIncomingCard(card, m_current, &UnpackCardMachine, kSiteUnexpectedType, kSiteUnsupportedVerb);
}

void MachineCardHandler::EnumerateCards(DataSynchronization::CardPublisher& publisher)
{
    Machine machine = StartingMachine();
    Common::Error e = m_collector.CollectMachine(machine);
    if (e.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return;
    }
    publisher.Publish(MakeMachineCard(machine));
}

DataSynchronization::SharedBlob MachineCardHandler::PackCardMachine(const Machine& machine)
{
    return DataSynchronization::EncodePayload(&SaveMachine, machine);
}

Machine MachineCardHandler::UnpackCardMachine(const DataSynchronization::SharedBlob& object)
{
    Machine machine;
    DataSynchronization::DecodePayload(&LoadMachine, object, machine);
    return machine;
}

Card MachineCardHandler::MakeMachineCard(const Machine& machine)
{
    return Card(DataSynchronization::PERFORM_ASSIGN, machine.ID, kCardType, PackCardMachine(machine));
}

}  // namespace MachineManagement
