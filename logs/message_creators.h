#pragma once
// The message creators of the log view: each turns an event into the message text of its
// log entry, starting from one fixed catalogue text (the creator's Text, set at
// construction). Which creator an event gets is the message table's business
// (logs/message_table.h); the registry that holds them is logs/message_creator_registry.h.
//
//   StaticMessageCreator                      the Text unchanged
//   StaticMessageCreatorWithDump              the Text, "\n" and the dump of the event's
//                                             attributes (DumpAttributes)
//   StaticMessageCreatorWithFormattedBody     the Text with its "{{key}}" tokens replaced
//                                             from the event's attributes
//   StaticMessageCreatorForTaskStateChangedEvent
//                                             the Text's "{0}", "{1}", "{2}" filled with the
//                                             task's name and its old and new state names;
//                                             empty when the state did not change
//
// An event's attributes are the leaves of its packed record by dotted path
// ("PackedObject.TaskName", EventManagement::FlattenEventData). Creating a message throws
// the Common::Error of the packet's reader when the event's RawData is no packet, and the
// task-state creator the typed event's error when the event is not a task-state event.
// Creators hold no state beyond their Text and may be used from any thread.
#include "events/event.h"
#include "serialization/generic_forms.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace LogViewManagement {

// Event attributes: dotted path to text.
typedef Serialization::ParametersMap EventAttributes;

// The catalogue texts that the creators use beside the message table.
namespace CatalogueText {
enum : uint32_t {
    kUnregisteredEvent = 2424,  // "Незарегистрированное событие."
    kTaskStateChanged = 2324,
    kTaskStateIdle = 2326,
    kTaskStateUserActionNeeded = 2327,
    kTaskStateNone = 2328,
    kTaskStateRunning = 2329,
    kTaskStateStopping = 2330,
    kTaskStateWaiting = 2331,
};
}  // namespace CatalogueText

class MessageCreator {
public:
    virtual ~MessageCreator();
    virtual std::u16string CreateMessage(const EventManagement::Event& event) const = 0;

    const std::u16string& Text() const { return m_text; }

protected:
    explicit MessageCreator(const std::u16string& text) : m_text(text) {}

private:
    const std::u16string m_text;
};
typedef boost::shared_ptr<MessageCreator> MessageCreatorPtr;

class StaticMessageCreator : public MessageCreator {
public:
    explicit StaticMessageCreator(const std::u16string& text) : MessageCreator(text) {}
    ~StaticMessageCreator() override;
    std::u16string CreateMessage(const EventManagement::Event& event) const override;
};

class StaticMessageCreatorWithDump : public StaticMessageCreator {
public:
    explicit StaticMessageCreatorWithDump(const std::u16string& text) : StaticMessageCreator(text) {}
    ~StaticMessageCreatorWithDump() override;
    std::u16string CreateMessage(const EventManagement::Event& event) const override;
};

class StaticMessageCreatorWithFormattedBody : public MessageCreator {
public:
    explicit StaticMessageCreatorWithFormattedBody(const std::u16string& text) : MessageCreator(text) {}
    ~StaticMessageCreatorWithFormattedBody() override;
    std::u16string CreateMessage(const EventManagement::Event& event) const override;
};

class StaticMessageCreatorForTaskStateChangedEvent : public MessageCreator {
public:
    explicit StaticMessageCreatorForTaskStateChangedEvent(const std::u16string& text) : MessageCreator(text) {}
    ~StaticMessageCreatorForTaskStateChangedEvent() override;
    std::u16string CreateMessage(const EventManagement::Event& event) const override;
};

// Whether messages carry the dump of their event's attributes in place of the replaced
// tokens: the registry value that the resource keys "log_manager_key" and "show_dump_logs"
// name (under HKEY_LOCAL_MACHINE) is a DWORD of exactly 1. Any other type or value, a
// missing value or a missing resource key gives false.
bool ReadShowDumpLogs();

// A StaticMessageCreatorWithDump when `showDump` is set, else a
// StaticMessageCreatorWithFormattedBody, holding `text`.
MessageCreatorPtr MakeStaticMessageCreator(bool showDump, const std::u16string& text);

// The text with each token "{{" KEY "}}" whose KEY the attributes hold replaced by the
// attribute's value. The scan goes on behind an inserted value, so a value is never expanded
// again (a task named "x{{PackedObject.TaskName}}" stays as it is); a token of an unknown
// key stays as it stands, braces included, and the scan resumes at its second character; a
// "{{" without a later "}}" ends the scan. The key of a token reaches to the first "}}"
// behind its "{{"; each of its characters must be one that a key byte widens to (up to
// U+00FF), else the token is left as it stands.
std::u16string ReplaceAttributeTokens(const std::u16string& text, const EventAttributes& attributes);

// One line per attribute in ascending key order: the key (each byte widened), " = ", the
// value between single quotes, "\n". The values of keys that end in "Password" or
// "Credentials" (any letter case) read "***", so that a dump never shows a secret.
std::u16string DumpAttributes(const EventAttributes& attributes);

// The catalogue name of a task state: 1 idle, 2 waiting, 4 running, 8 user action needed,
// 16 stopping; any other value "нет" (none).
std::u16string TaskStateName(uint32_t state);

}  // namespace LogViewManagement
