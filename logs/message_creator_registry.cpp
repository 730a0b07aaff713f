/*
 * Makes log entries out of events and log rows. Construction fills the creator map from the
 * message table, and from then on CreateEntry only reads it: it copies the plain fields, works out
 * the code, merges what the context source returns and settles the message last. An exception on
 * the way leaves the caller without an entry. Log rows take a shorter path that needs neither the
 * map nor the catalogue.
 */
#include "logs/message_creator_registry.h"

#include "common/guid.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "core/zul/time_helpers.h"
#include "jobs/job_events.h"
#include "logs/message_table.h"

#include <boost/make_shared.hpp>

namespace LogViewManagement {

namespace {

const uint32_t kJobMessageType = 4;
const uint32_t kJobMessageSubType = 5;
const uint32_t kTaskStateType = 5;
const uint32_t kTaskStateSubType = 4;

// Both numbers have to match: the swapped pair (5, 4) is the task-state change.
bool IsJobMessage(const EventManagement::Event& event)
{
    return event.Type == kJobMessageType && event.SubType == kJobMessageSubType;
}

std::u16string CatalogueString(uint32_t number)
{
    return number == kNoText ? std::u16string() : Common::MessageCatalogue::String(number);
}

void AddGuid(Serialization::ParametersMap& context, const char* key, const Common::GUID& guid)
{
    if (!guid.IsNull())
        context[key] = Common::GuidToWString(guid);
}

void AddText(Serialization::ParametersMap& context, const char* key, const std::u16string& text)
{
    if (!text.empty())
        context[key] = text;
}

}  // namespace

MessageCreatorRegistry::MessageCreatorRegistry(const ContextSource& contextSource) : m_contextSource(contextSource)
{
    RegisterAll();
}

// Writes the map without a lock, so it must not run while another thread calls Find or
// CreateEntry.
void MessageCreatorRegistry::Register(const Key& key, const MessageCreatorPtr& creator) { m_creators[key] = creator; }

void MessageCreatorRegistry::RegisterAll()
{
    // Read once before the loop, so that all rows are registered under the same setting.
    const bool showDump = ReadShowDumpLogs();
    for (const MessageTableRow& row : MessageTable()) {
        const Key key(row.Type, row.SubType);
        const std::u16string text = CatalogueString(row.Text);
        // This row ignores the dump setting, because its text is filled with the task's name and
        // two state names instead of attributes.
        if (key == Key(kTaskStateType, kTaskStateSubType))
            Register(key, boost::make_shared<StaticMessageCreatorForTaskStateChangedEvent>(text));
        else
            Register(key, MakeStaticMessageCreator(showDump, text));
    }
}

MessageCreatorPtr MessageCreatorRegistry::Find(const Key& key) const
{
    auto it = m_creators.find(key);
    return it == m_creators.end() ? MessageCreatorPtr() : it->second;
}

LogEntryPtr MessageCreatorRegistry::CreateEntry(const EventManagement::Event& event) const
{
    LogEntryPtr entry = boost::make_shared<LogEntry>();
    entry->Data["id"] = Common::GuidToWString(event.ID);
    entry->Severity = event.Severity;
    entry->Category = event.Category;
    entry->Time = event.Time;
    entry->Code = GetMessageCode(event);
    // Calling an empty boost::function throws, hence the test of the source.
    if (!event.Context.empty() && m_contextSource) {
        // insert keeps a key the entry holds already ("id").
        const Serialization::ParametersMap provided = m_contextSource(event.Context);
        entry->Data.insert(provided.begin(), provided.end());
    }
    // An empty job message goes to the else branch and stays empty; CreateMessage would give it
    // the text for unregistered events, as (4, 5) has no row.
    if (!IsJobMessage(event) && event.Message.empty())
        entry->Message = CreateMessage(event);
    else
        entry->Message = Common::RemoveMnemonicMarks(event.Message);
    return entry;
}

std::u16string MessageCreatorRegistry::CreateMessage(const EventManagement::Event& event) const
{
    MessageCreatorPtr creator = Find(Key(event.Type, event.SubType));
    if (!creator)
        return Common::MessageCatalogue::String(CatalogueText::kUnregisteredEvent);
    return creator->CreateMessage(event);
}

uint32_t MessageCreatorRegistry::GetMessageCode(const EventManagement::Event& event) const
{
    if (!IsJobMessage(event))
        return EventMessageCode(event.Type, event.SubType);
    const JobManagement::JobMessageEvent message(event);
    // Module 0x12 with ErrorCode 0x34 gives 0x120034; the two parts stay apart while ErrorCode is
    // below 0x10000.
    return (message.Data.Module << 16) | message.Data.ErrorCode;
}

// Type 0x12C: its bit 0x100 is already set in 0xB500, so the OR gives 0xB52C, and with SubType 2
// the code is 0xB52C02.
uint32_t EventMessageCode(uint32_t type, uint32_t subType) { return ((type | 0xB500u) * 256u) | subType; }

Serialization::ParametersMap LogRowToContext(const LogRow& row)
{
    Serialization::ParametersMap context;
    AddGuid(context, "TaskID", row.TaskID);
    AddText(context, "TaskName", row.TaskName);
    AddText(context, "TaskOwner", row.TaskOwner);
    AddGuid(context, "PolicyID", row.PolicyID);
    AddText(context, "PolicyName", row.PolicyName);
    AddGuid(context, "InstanceID", row.InstanceID);
    context["InstanceType"] = Common::Format::UIntToText(row.InstanceType);
    AddText(context, "InstanceName", row.InstanceName);
    AddGuid(context, "MachineID", row.MachineID);
    AddText(context, "MachineName", row.MachineName);
    AddText(context, "TaskCategory", row.Category);
    return context;
}

LogEntryPtr LogRowToEntry(const LogRow& row)
{
    LogEntryPtr entry = boost::make_shared<LogEntry>();
    // A time of 0 counts as not set.
    entry->Time = row.Time != 0 ? row.Time : ZUL::GetCurrentTimeSeconds();
    entry->Code = row.Code;
    entry->Severity = row.Severity;
    entry->Data = LogRowToContext(row);
    // The row's own Category is a text and goes into the context as "TaskCategory"; the entry's
    // number is fixed.
    entry->Category = 1;
    entry->Message = row.Message;
    return entry;
}

}  // namespace LogViewManagement
