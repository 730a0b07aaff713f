#pragma once
// LogViewManagement::MessageCreatorRegistry: turns an event into the log entry that the
// event logger stores: its time, code, severity, category, context attributes and message.
// It holds one message creator per (Type, SubType) of the message table
// (logs/message_table.h), all made when the registry is built with the dump setting read
// then (ReadShowDumpLogs): a change of the setting takes effect with the next registry.
//
// The entry of an event:
//   Time, Severity, Category  the event's
//   Code                      ((Type | 0xB500) * 256) | SubType, so (5, 4) is 0xB50504; a
//                             job message (4, 5) carries its own: Module << 16 | ErrorCode
//   Data                      "id": the event's ID (GUID text), then, when the event has a
//                             context and the registry a context source, what the source
//                             makes of the event's context (a key held already keeps its
//                             value)
//   Message                   when the event has no message of its own and is no job
//                             message, its creator's message, or catalogue text 2424
//                             ("Незарегистрированное событие.") without a creator; else
//                             the event's own message without its access-key marks (U+2382)
//
// Building an entry throws what reading the event's packed record throws (a job message
// without RawData: 0x840006; bytes that are no packet: the reader's error) and whatever the
// context source throws; nothing is caught here. The registry does not change after its
// construction and keeps no state of its own between calls, so any number of threads may
// use it at once; the context source is called on the calling thread, so a caller that
// holds a lock should build the entry before taking it.
//
// LogRowToEntry turns a log row that the log view receives directly into an entry.
#include "events/event.h"
#include "logs/log_entry.h"
#include "logs/message_creators.h"
#include "logs/records/log_records.h"

#include <boost/function.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace LogViewManagement {

class MessageCreatorRegistry {
public:
    // (Type, SubType).
    typedef std::pair<uint32_t, uint32_t> Key;
    // Completes a context (the log context provider's Provide): given the event's context,
    // returns the attributes to add to its entry.
    typedef boost::function<Serialization::ParametersMap(const Serialization::ParametersMap& context)> ContextSource;

    // Keeps the source (which may be empty) and registers the whole message table.
    explicit MessageCreatorRegistry(const ContextSource& contextSource = ContextSource());

    LogEntryPtr CreateEntry(const EventManagement::Event& event) const;
    // The creator's message for the event, or catalogue text 2424 without a creator.
    std::u16string CreateMessage(const EventManagement::Event& event) const;
    uint32_t GetMessageCode(const EventManagement::Event& event) const;

    // Sets the creator of a key, replacing the one before.
    void Register(const Key& key, const MessageCreatorPtr& creator);
    // Reads the dump setting and registers every row of the message table.
    void RegisterAll();

    // The creator of a key; null when there is none.
    MessageCreatorPtr Find(const Key& key) const;
    size_t Size() const { return m_creators.size(); }

private:
    std::map<Key, MessageCreatorPtr> m_creators;
    ContextSource m_contextSource;
};

// The code of an entry made from an event that is no job message.
uint32_t EventMessageCode(uint32_t type, uint32_t subType);

// The context of a log row: "TaskID", "TaskName", "TaskOwner", "PolicyID", "PolicyName",
// "InstanceID", "InstanceType", "InstanceName", "MachineID", "MachineName", "TaskCategory";
// a GUID only when it is not null, a text only when it is not empty, "InstanceType" (its
// decimal number) always.
Serialization::ParametersMap LogRowToContext(const LogRow& row);

// The entry of a log row: its Time (the current time when that is 0), Code, Severity and
// Message, the row's context as Data, Category 1.
LogEntryPtr LogRowToEntry(const LogRow& row);

}  // namespace LogViewManagement
