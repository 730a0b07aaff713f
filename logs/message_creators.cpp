/*
 * Words the message of an event for the log. Each creator starts from a fixed text and differs in
 * what it adds: nothing, a dump of the event's attributes, attribute values in place of tokens, or
 * a task's name and states. The dumping and the formatting creator both flatten the packed record
 * first, so a record that cannot be read throws even when the text names no attribute.
 * MakeStaticMessageCreator chooses between these two.
 */
#include "logs/message_creators.h"

#include "common/message_catalogue.h"
#include "common/registry_section.h"
#include "common/resource.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "events/typed_event.h"
#include "tasks/task_event_data.h"

#include <boost/make_shared.hpp>

namespace LogViewManagement {

namespace {

// Whether "{{" KEY "}}" is a token that the scan can find: its key ends at the first "}}"
// behind the "{{", so a key that holds "}}" or ends in "}" never is one.
bool IsFindableKey(const std::string& key)
{
    // "A" gives "A}}", where the first "}}" is at 1, the key's length; "A}" gives "A}}}", where it
    // is also at 1 but the length is 2, so that key is refused.
    return (key + "}}").find("}}") == key.size();
}

// The suffix has to be given in lower case; only the letters A to Z of the text are folded.
bool EndsWithNoCase(const std::string& text, const std::string& lowerSuffix)
{
    // Without this check the subtraction below would wrap around for a text shorter than the
    // suffix.
    if (text.size() < lowerSuffix.size())
        return false;
    const size_t start = text.size() - lowerSuffix.size();
    for (size_t i = 0; i < lowerSuffix.size(); ++i) {
        char c = text[start + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerSuffix[i])
            return false;
    }
    return true;
}

// The key is a full path, so this looks at the end of its last name:
// "PackedObject.MachineObject.Info.Password" matches.
bool IsSecretKey(const std::string& key)
{
    return EndsWithNoCase(key, "password") || EndsWithNoCase(key, "credentials");
}

}  // namespace

MessageCreator::~MessageCreator() = default;
StaticMessageCreator::~StaticMessageCreator() = default;
StaticMessageCreatorWithDump::~StaticMessageCreatorWithDump() = default;
StaticMessageCreatorWithFormattedBody::~StaticMessageCreatorWithFormattedBody() = default;
StaticMessageCreatorForTaskStateChangedEvent::~StaticMessageCreatorForTaskStateChangedEvent() = default;

std::u16string StaticMessageCreator::CreateMessage(const EventManagement::Event&) const { return Text(); }

std::u16string StaticMessageCreatorWithDump::CreateMessage(const EventManagement::Event& event) const
{
    return Text() + u"\n" + DumpAttributes(EventManagement::FlattenEventData(event));
}

std::u16string StaticMessageCreatorWithFormattedBody::CreateMessage(const EventManagement::Event& event) const
{
    return ReplaceAttributeTokens(Text(), EventManagement::FlattenEventData(event));
}

std::u16string StaticMessageCreatorForTaskStateChangedEvent::CreateMessage(const EventManagement::Event& event) const
{
    const TaskManagement::TaskStateChangedEvent typed(event);
    // A change to the same state gives an empty message, which CreateEntry stores as it is.
    if (typed.Data.State == typed.Data.OldState)
        return std::u16string();
    return Core::TokenReplacer::Format3(Text(), typed.Data.TaskName, TaskStateName(typed.Data.OldState),
                                        TaskStateName(typed.Data.State));
}

bool ReadShowDumpLogs()
{
    const char16_t* key = Common::Resource::GetValue("log_manager_key");
    const char16_t* name = Common::Resource::GetValue("show_dump_logs");
    if (!key || !name)
        return false;
    Utils::RegistrySectionPtr section = Utils::RegistrySectionWin::Open(key, 0);
    uint32_t value = 0;
    // The checks run in this order so that the number counts only after a successful read; a
    // missing value or one that is no DWORD means no dump.
    return section->ValueExists(name) && section->ReadDword(name, value) && value == 1;
}

MessageCreatorPtr MakeStaticMessageCreator(bool showDump, const std::u16string& text)
{
    if (showDump)
        return boost::make_shared<StaticMessageCreatorWithDump>(text);
    return boost::make_shared<StaticMessageCreatorWithFormattedBody>(text);
}

std::u16string ReplaceAttributeTokens(const std::u16string& text, const EventAttributes& attributes)
{
    // The replacer walks the text once and never looks at what it inserted.
    if (text.find(u"{{") == std::u16string::npos)
        return text;
    Core::TokenReplacer replacer;
    for (const auto& attribute : attributes) {
        // Keys that could not form a token are left out before the replacer sees them.
        if (IsFindableKey(attribute.first))
            replacer.SetToken(u"{{" + Common::WidenAscii(attribute.first) + u"}}", attribute.second);
    }
    return replacer.Replace(text);
}

std::u16string DumpAttributes(const EventAttributes& attributes)
{
    std::u16string dump;
    for (const auto& attribute : attributes) {
        dump += Common::WidenAscii(attribute.first);
        dump += u" = '";
        // Only the value is masked; the key still shows that the attribute was there.
        dump += IsSecretKey(attribute.first) ? u"***" : attribute.second;
        // Each attribute ends its own line, so no attributes give an empty dump.
        dump += u"'\n";
    }
    return dump;
}

std::u16string TaskStateName(uint32_t state)
{
    uint32_t number = CatalogueText::kTaskStateNone;
    // The known states are single bits from 1 to 16. Anything else, such as 0 or the combination
    // 3, keeps the number set above.
    switch (state) {
        case 1:
            number = CatalogueText::kTaskStateIdle;
            break;
        case 2:
            number = CatalogueText::kTaskStateWaiting;
            break;
        case 4:
            number = CatalogueText::kTaskStateRunning;
            break;
        case 8:
            number = CatalogueText::kTaskStateUserActionNeeded;
            break;
        case 16:
            number = CatalogueText::kTaskStateStopping;
            break;
    }
    return Common::MessageCatalogue::String(number);
}

}  // namespace LogViewManagement
