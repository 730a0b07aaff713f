// Message creators: the attribute tokens, the attribute dump, the task-state names and the
// creator of task-state changes, with the texts the build ships.
#include "logs/message_creators.h"

#include "common/testing/code_of.h"
#include "common/text.h"
#include "events/testing/packets.h"
#include "logs/testing/shipped_texts.h"
#include "tasks/task_event_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace LogViewManagement;
using CommonTesting::CodeOf;

// Both sides of a comparison go through UTF-8, so that a failed check prints them as ordinary
// text.
std::string Narrow(const std::u16string& text) { return Common::WideToUtf8(text); }

// For tests that may need the message catalogue, which TaskStateName and the task-state creator
// take their words from. The token and dump tests work on literals alone and so are plain TESTs.
class MessageCreators : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so missing texts show up once
    // here and not as a row of wrong names.
    void SetUp() override { ASSERT_TRUE(LogsTesting::LoadShippedTexts()); }
};

TEST(AttributeTokens, ReplacedOnceAndOnlyForKnownKeys)
{
    // The keys are picked to catch wrong lookups. "A" is the low byte of U+0141, so a key narrowed
    // by cutting off its high byte would wrongly find "latin". "k}" could be found only if a key
    // reached past the first "}}".
    const EventAttributes attributes = {
        {"PackedObject.TaskName", u"x{{PackedObject.TaskName}}"},
        {"a", u"1"},
        {"b", u"22"},
        {"other", u"{{a}}"},
        {"k}", u"brace"},
        {"A", u"latin"},
        {"", u"empty"},
    };
    // In "{{{a}}}" the first try reads the key "{a", which is unknown; the scan resumes one
    // character later, finds "{{a}}" and gives "{1}". In "{{x {{a}}" the first key is "x {{a", and
    // the same single step lets the later token be found.
    const struct {
        const char* what;
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        {"a key found", u"Задание \"{{a}}\".", u"Задание \"1\"."},
        {"a missing key stays as it stands", u"{{c}} и {{a}}", u"{{c}} и 1"},
        {"an unterminated {{ ends the scan", u"{{a}} {{b", u"1 {{b"},
        {"nothing behind the {{", u"{{", u"{{"},
        {"two tokens", u"{{a}}{{b}}", u"122"},
        {"a value that names itself is inserted once", u"<{{PackedObject.TaskName}}>", u"<x{{PackedObject.TaskName}}>"},
        {"a value that names another key is not expanded", u"{{other}}!", u"{{a}}!"},
        {"a token inside braces", u"{{{a}}}", u"{1}"},
        {"an unknown key up to the first }} leaves the next {{ to be found", u"{{x {{a}}", u"{{x 1"},
        {"a key that ends in a brace is never a token", u"{{k}}}", u"{{k}}}"},
        {"a character beyond U+00FF names no key", u"{{\u0141}}", u"{{\u0141}}"},
        {"the empty key", u"[{{}}]", u"[empty]"},
        {"no token at all", u"Группа удалена.", u"Группа удалена."},
        {"the empty text", u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(ReplaceAttributeTokens(c.text, attributes)), Narrow(c.expected)) << c.what;
    // With no attributes even a well-formed token is left in place.
    EXPECT_EQ(ReplaceAttributeTokens(u"{{a}}", EventAttributes()), u"{{a}}");
}

TEST(AttributeDump, OneLinePerAttributeInKeyOrderWithoutSecrets)
{
    // Only the end of a key decides masking: "PasswordHint" and "Credentials.UserName" contain the
    // words but keep their values. Order goes by byte, so "CREDENTIALS" comes before "Credentials"
    // ('R' is below 'r'). A quote inside a value is not escaped.
    const EventAttributes attributes = {
        {"PackedObject.Name", u"A"},
        {"PackedObject.Credentials.Password", u"p1"},
        {"PackedObject.Archive.PASSWORD", u"p2"},
        {"PackedObject.UserCredentials", u"p3"},
        {"PackedObject.CREDENTIALS", u"p4"},
        {"PackedObject.PasswordHint", u"hint"},
        {"PackedObject.Credentials.UserName", u"Иван"},
        {"PackedObject.Quote", u"it's"},
    };
    EXPECT_EQ(Narrow(DumpAttributes(attributes)),
              "PackedObject.Archive.PASSWORD = '***'\n"
              "PackedObject.CREDENTIALS = '***'\n"
              "PackedObject.Credentials.Password = '***'\n"
              "PackedObject.Credentials.UserName = 'Иван'\n"
              "PackedObject.Name = 'A'\n"
              "PackedObject.PasswordHint = 'hint'\n"
              "PackedObject.Quote = 'it's'\n"
              "PackedObject.UserCredentials = '***'\n");
    EXPECT_EQ(DumpAttributes(EventAttributes()), u"");
}

TEST_F(MessageCreators, TaskStateNames)
{
    // States are compared as whole values, not as bit flags: 3 is idle and waiting together, yet
    // reads as none, just like 0 and the next free bit, 32.
    const struct {
        uint32_t state;
        std::u16string name;
    } cases[] = {
        {1, u"простой"}, {2, u"ожидание"}, {4, u"выполнение"}, {8, u"требуется вмешательство"},
        {16, u"остановка"}, {0, u"нет"}, {3, u"нет"}, {32, u"нет"}, {0xFFFFFFFFu, u"нет"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(TaskStateName(c.state)), Narrow(c.name)) << c.state;
}

// Packs the change into a real event, so the creator has to read it back from the record. The old
// state comes before the new one.
EventManagement::Event StateChange(const std::u16string& name, uint32_t oldState, uint32_t state)
{
    TaskManagement::Events::TaskStateChanged data;
    data.TaskName = name;
    data.OldState = oldState;
    data.State = state;
    return TaskManagement::TaskStateChangedEvent(data);
}

TEST_F(MessageCreators, TaskStateChanges)
{
    const StaticMessageCreatorForTaskStateChangedEvent creator(
        Common::MessageCatalogue::String(CatalogueText::kTaskStateChanged));
    // The task named "{1}" guards against filling placeholders one after another: a second pass
    // would put the old state's name inside the task's name.
    const struct {
        const char* what;
        EventManagement::Event event;
        std::u16string expected;
    } cases[] = {
        {"running to idle", StateChange(u"Копия", 4, 1),
         u"Задание \"Копия\" изменило свое состояние с \"выполнение\" на \"простой\"."},
        {"no change gives no message", StateChange(u"Копия", 2, 2), u""},
        {"an unknown state is none", StateChange(u"Копия", 1, 32),
         u"Задание \"Копия\" изменило свое состояние с \"простой\" на \"нет\"."},
        {"a name with a placeholder stays as it is", StateChange(u"{1}", 8, 16),
         u"Задание \"{1}\" изменило свое состояние с \"требуется вмешательство\" на \"остановка\"."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(creator.CreateMessage(c.event)), Narrow(c.expected)) << c.what;

    // Only a task-state event can be read as one.
    EventManagement::Event other = StateChange(u"Копия", 4, 1);
    // The record itself is still a valid state change, so the error can come only from the
    // subtype.
    other.SubType = 5;
    EXPECT_EQ(CodeOf([&] { creator.CreateMessage(other); }), EventManagement::ErrorCode::kWrongEventType);
}

TEST_F(MessageCreators, StaticFormattedAndDumped)
{
    EventManagement::Event event;
    event.Type = 1;
    event.SubType = 5;
    // The nested elements flatten to a single leaf, so the dump below has exactly one line.
    event.RawData = EventsTesting::Packet(
        "<PackedObject><MachineObject><Info><Name>Сервер</Name></Info></MachineObject></PackedObject>");
    const std::u16string text = u"Машина \"{{PackedObject.MachineObject.Info.Name}}\" запущена.";

    EXPECT_EQ(StaticMessageCreator(text).CreateMessage(event), text);
    EXPECT_EQ(Narrow(MakeStaticMessageCreator(false, text)->CreateMessage(event)), "Машина \"Сервер\" запущена.");
    // The dumping creator leaves the token in the text unreplaced; the value appears only in the
    // dump.
    EXPECT_EQ(Narrow(MakeStaticMessageCreator(true, text)->CreateMessage(event)),
              Narrow(text) + "\nPackedObject.MachineObject.Info.Name = 'Сервер'\n");
    // An empty text stays empty when formatted; the dump still follows its line feed.
    EXPECT_EQ(MakeStaticMessageCreator(false, u"")->CreateMessage(event), u"");
    EXPECT_EQ(Narrow(MakeStaticMessageCreator(true, u"")->CreateMessage(event)),
              "\nPackedObject.MachineObject.Info.Name = 'Сервер'\n");

    // Raw data that is no packet fails the message.
    event.RawData = EventsTesting::Bytes("<other/>");
    // Any nonzero code passes: what counts is that the failure reaches the caller, not which error
    // the packet's reader raises.
    EXPECT_NE(CodeOf([&] { MakeStaticMessageCreator(false, text)->CreateMessage(event); }), 0u);
}

}  // namespace
