// Events into log entries: the code formula, every row of the message table with the texts
// the build ships, the dump setting in the registry stand-in, what an entry takes from its
// event and its context source, and the entries of log rows.
#include "logs/message_creator_registry.h"

#include "common/registry.h"
#include "common/testing/code_of.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "common/windows_registry.h"
#include "core/zul/time_helpers.h"
#include "events/testing/packets.h"
#include "jobs/job_events.h"
#include "logs/message_table.h"
#include "logs/testing/shipped_texts.h"
#include "tasks/task_event_data.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;
using CommonTesting::CodeOf;
using EventsTesting::Packet;

// The key under which PutDumpSetting writes; it has to equal the "log_manager_key" of the loaded
// resource, or ReadShowDumpLogs would look elsewhere.
const std::u16string kLogManagerKey = u"Software\\Vornite\\PlateMarshal\\Settings\\LogManager";

// Failed comparisons of UTF-8 strings print readable Russian text, so the tests compare messages
// in this form.
std::string Narrow(const std::u16string& text) { return Common::WideToUtf8(text); }

// Puts n in the first group and its low byte in the last one: 0xFEDCBA98 reads
// FEDCBA98-0000-0000-0000-000000000098. Text made from the wrong end of the GUID would therefore
// show.
Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = static_cast<uint8_t>(n);
    return g;
}

// Wraps the given elements in a PackedObject root, which is why attribute names begin with
// "PackedObject.". Without elements RawData stays empty; such an event still gets its message, as
// the (4, 1) and (6, 1) rows show.
EventManagement::Event EventOf(uint32_t type, uint32_t subType, const std::string& packed = std::string())
{
    EventManagement::Event e;
    e.Type = type;
    e.SubType = subType;
    if (!packed.empty())
        e.RawData = Packet("<PackedObject>" + packed + "</PackedObject>");
    return e;
}

// Packs both numbers through the typed event and returns a plain Event, so GetMessageCode has to
// unpack them again.
EventManagement::Event JobMessage(uint32_t module, uint32_t errorCode)
{
    JobManagement::JobMessageEventData data;
    data.Module = module;
    data.ErrorCode = errorCode;
    return JobManagement::JobMessageEvent(data);
}

// Gives each test a state directory of its own and the shipped catalogue texts. Registries are
// built inside the tests and not here, because the dump setting is read at construction and has to
// be in place before that.
class MessageRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("message-registry-"));
        ASSERT_TRUE(LogsTesting::LoadShippedTexts());
    }

    // Takes the raw bytes and the value type separately, so that a test can store a value of the
    // wrong type. A failing ASSERT in here ends this helper only, not the test that called it.
    void PutDumpSetting(uint32_t type, const std::vector<uint8_t>& data)
    {
        Windows::Registry::Location hklm(0);
        ASSERT_TRUE(Windows::Registry::WriteValue(hklm, kLogManagerKey, u"ShowDumpLogs", data.data(),
                                                  static_cast<uint32_t>(data.size()), type));
    }

    CommonTesting::StateDir m_state;
};

// Checks both ways to a code: the formula over Type and SubType, and the number that a job message
// brings along. For (1, 5) the formula gives 0xB500 | 1 = 0xB501, times 256 is 0xB50100, and the
// SubType makes it 0xB50105.
TEST_F(MessageRegistry, TheCodeFormula)
{
    // Neither a context source nor a dump setting is needed here, as the code depends on the event
    // alone.
    const MessageCreatorRegistry registry;
    const struct {
        const char* what;
        EventManagement::Event event;
        uint32_t code;
    } cases[] = {
        {"the task-state change", EventOf(5, 4), 0xB50504},
        {"machine started", EventOf(1, 5), 0xB50105},
        {"a job added, not in the table", EventOf(4, 3), 0xB50403},
        {"a type beyond one byte", EventOf(0x12C, 2), 0xB52C02},
        {"a job message carries its own", JobMessage(0x12, 0x34), 0x120034},
        {"a job message of module 0", JobMessage(0, 7), 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry.GetMessageCode(c.event), c.code) << c.what;
    // The free function gives the same formula without a registry: (6, 15) ends in 0x060F.
    EXPECT_EQ(EventMessageCode(6, 15), 0xB5060Fu);
}

TEST_F(MessageRegistry, AnUnregisteredEventGetsItsOwnText)
{
    const MessageCreatorRegistry registry;
    // Types 4 and 5 have rows in the table, so the first three keys miss by their SubType alone;
    // type 7 has no row at all.
    for (const auto& key : {MessageCreatorRegistry::Key(4, 3), MessageCreatorRegistry::Key(5, 5),
                            MessageCreatorRegistry::Key(4, 6), MessageCreatorRegistry::Key(7, 1)}) {
        const LogEntryPtr entry = registry.CreateEntry(EventOf(key.first, key.second));
        EXPECT_EQ(Narrow(entry->Message), "Незарегистрированное событие.") << key.first << "," << key.second;
        // A missing creator changes the message only; the code still follows the formula.
        EXPECT_EQ(entry->Code, EventMessageCode(key.first, key.second));
    }
}

// The table in registration order: its groups and that no key comes twice.
TEST_F(MessageRegistry, TheTableGroupsAndKeys)
{
    std::vector<uint32_t> groups;
    std::set<MessageCreatorRegistry::Key> keys;
    for (const MessageTableRow& row : MessageTable()) {
        // Records a type whenever it differs from the row before, so a group split in two would
        // put its type in the list twice and fail the comparison below.
        if (groups.empty() || groups.back() != row.Type)
            groups.push_back(row.Type);
        // The second member of insert's result is false for a key seen before. Such a row would
        // silently replace the earlier creator in Register.
        EXPECT_TRUE(keys.insert({row.Type, row.SubType}).second) << row.Type << "," << row.SubType;
    }
    EXPECT_EQ(groups, (std::vector<uint32_t>{1, 4, 5, 6, 3, 2}));
    const MessageCreatorRegistry registry;
    // Equal sizes show that each key of the table has reached the map.
    EXPECT_EQ(registry.Size(), keys.size());
    EXPECT_EQ(registry.Size(), 46u);
}

// Every row's message as users read it, from an event that carries the attributes its text
// names.
TEST_F(MessageRegistry, EveryMessageOfTheTable)
{
    // The nesting of these fragments matters: the texts name attributes by their full path, such
    // as PackedObject.MachineObject.Info.Name, and a name at another depth would leave the token
    // unreplaced.
    const std::string machine = "<MachineObject><Info><Name>Сервер-1</Name></Info></MachineObject>";
    const std::string item = "<Item><TaskObject><Name>Копия</Name></TaskObject></Item>";
    const std::string task = "<TaskName>Копия</TaskName>";
    const std::string instance = "<InstanceObject><FullPath>C:\\Данные</FullPath></InstanceObject>";
    const std::string group = "<GroupObject><Name>Отдел</Name></GroupObject>";
    // Some rows carry a name that their text does not use, such as (1, 3), and some expect an
    // empty message, such as (6, 15) and (3, 2).
    const struct {
        uint32_t type, subType;
        std::string packed;
        std::u16string expected;
    } cases[] = {
        {1, 1, machine, u"Машина \"Сервер-1\" добавлена на сервер управления."},
        {1, 3, machine, u"Машина удалена с сервера управления."},
        {1, 5, machine, u"Машина \"Сервер-1\" запущена."},
        {1, 6, machine, u"Машина \"Сервер-1\" отключена."},
        {1, 8, machine, u"Машина \"Сервер-1\" является чужой."},
        {1, 2, machine, u"Машина \"Сервер-1\" изменена."},
        {4, 1, "", u"Был получен запрос на создание задания."},
        {4, 4, "", u"Состояние задания изменено."},
        {5, 2, item, u"Задание \"Копия\" создано."},
        {5, 1, item, u"Задание \"Копия\" изменено."},
        {5, 3, item, u"Задание \"Копия\" удалено."},
        {5, 6, task, u"Задание \"Копия\" выполнено."},
        {5, 7, task, u"Задание \"Копия\" выполнено с предупреждением."},
        {5, 8, task + "<ErrorMessage>Диск заполнен</ErrorMessage>",
         u"Ошибка задания \"Копия\": \"Диск заполнен\"."},
        {5, 10, task, u"Задание \"Копия\" отменено."},
        {5, 11, task, u"Задание \"Копия\" запущено."},
        {6, 1, "", u"Политика резервного копирования создана."},
        {6, 10, "", u"Политика резервного копирования обновлена."},
        {6, 2, "", u"Политика резервного копирования удалена."},
        {6, 3, "", u"Политика резервного копирования применена к объекту управления."},
        {6, 4, "", u"Политика резервного копирования отозвана от объекта управления."},
        {6, 5, "", u"Политика резервного копирования выполняется для объекта управления."},
        {6, 7, "", u"Политика резервного копирования удалена из объекта управления."},
        {6, 9, "", u"Политика резервного копирования обновлена на объекте управления."},
        {6, 11, "", u"Состояние политики резервного копирования изменено."},
        {6, 6, "", u"Политика резервного копирования применена к группам."},
        {6, 8, "", u"Политика резервного копирования была отозвана из групп."},
        {6, 12, "", u"План резервного копирования создан."},
        {6, 14, "", u"План резервного копирования обновлен."},
        {6, 13, "", u"План резервного копирования удален."},
        {6, 15, "", u""},
        {3, 1, instance, u"Объект управления \"C:\\Данные\" создан."},
        {3, 2, instance, u""},
        {3, 4, instance, u"Объект управления \"C:\\Данные\" сейчас изменится."},
        {3, 3, instance, u"Сейчас будет удален объект управления."},
        {3, 5, instance, u"Управляемая сущность \"C:\\Данные\" удалена."},
        {2, 1, group, u"Группа \"Отдел\" добавлена."},
        {2, 2, group, u"Группа \"Отдел\" изменена."},
        {2, 3, group, u"Группа удалена."},
        {2, 4, group, u""},
        {2, 5, group, u"Объект управления был удален из группы."},
        {2, 6, "<ChildGroup><Name>Отдел</Name></ChildGroup><ParentGroup><Name>Фирма</Name></ParentGroup>",
         u"Группа \"Отдел\" была добавлена в группу \"Фирма\"."},
        {2, 7, group, u"Группа была удалена из другой группы."},
        {2, 8, group + "<NewParent><Name>Фирма</Name></NewParent>",
         u"Группа \"Отдел\" перемещена в группу \"Фирма\"."},
        {2, 9, group, u""},
    };
    // No dump setting has been written in this state directory, so the rows get the creators that
    // replace tokens.
    const MessageCreatorRegistry registry;
    size_t checked = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(registry.CreateMessage(EventOf(c.type, c.subType, c.packed))), Narrow(c.expected))
            << c.type << "," << c.subType;
        ++checked;
    }
    // The one row not here, the task-state change, has a creator of its own.
    EXPECT_EQ(checked + 1, MessageTable().size());
    // Goes through the packed record: the typed event packs these fields and the creator unpacks
    // them. State 2 reads "ожидание" and state 4 "выполнение".
    TaskManagement::Events::TaskStateChanged state;
    state.TaskName = u"Копия";
    state.OldState = 2;
    state.State = 4;
    EXPECT_EQ(Narrow(registry.CreateMessage(TaskManagement::TaskStateChangedEvent(state))),
              "Задание \"Копия\" изменило свое состояние с \"ожидание\" на \"выполнение\".");
    // Without the attribute its text names, a token stays as it stands.
    EXPECT_EQ(Narrow(registry.CreateMessage(EventOf(5, 6, "<Other>1</Other>"))),
              "Задание \"{{PackedObject.TaskName}}\" выполнено.");
}

// "ShowDumpLogs" as a DWORD of exactly 1 turns every row but the task-state change into its
// text and the dump of the event's attributes.
TEST_F(MessageRegistry, TheDumpSetting)
{
    // The token in the first line stays unreplaced, since the dump takes the place of the
    // formatting. Each attribute follows on a line of its own with its full path, and the value of
    // the Password element is masked.
    const std::string dumped = "Машина \"{{PackedObject.MachineObject.Info.Name}}\" запущена.\n"
                               "PackedObject.MachineObject.ID = '7'\n"
                               "PackedObject.MachineObject.Info.Name = 'A'\n"
                               "PackedObject.MachineObject.Info.Password = '***'\n";
    const std::string formatted = "Машина \"A\" запущена.";
    // The data bytes are little-endian, so {1, 1, 0, 0} is 0x101: its low byte is 1, but the whole
    // value is compared. The REG_SZ case holds the UTF-16 text "1" with its terminator, which does
    // not switch the dump on either.
    const struct {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> data;
        std::string expected;
    } cases[] = {
        {"DWORD 1", Common::REG_DWORD, {1, 0, 0, 0}, dumped},
        {"DWORD 0", Common::REG_DWORD, {0, 0, 0, 0}, formatted},
        {"DWORD 2", Common::REG_DWORD, {2, 0, 0, 0}, formatted},
        {"DWORD 0x101", Common::REG_DWORD, {1, 1, 0, 0}, formatted},
        {"the text 1", Common::REG_SZ, {'1', 0, 0, 0}, formatted},
        {"absent", 0, {}, formatted},
    };
    const EventManagement::Event started = EventOf(
        1, 5, "<MachineObject><ID>7</ID><Info><Name>A</Name><Password>secret</Password></Info></MachineObject>");
    // States 4 and 1 differ on purpose of the check: with equal states the creator returns an
    // empty message under either setting.
    TaskManagement::Events::TaskStateChanged state;
    state.TaskName = u"T";
    state.OldState = 4;
    state.State = 1;
    const TaskManagement::TaskStateChangedEvent changed(state);
    for (const auto& c : cases) {
        // A new state directory for each case, so that none reads the value an earlier one wrote;
        // the texts loaded in SetUp stay in use.
        ASSERT_TRUE(m_state.Make("message-registry-"));
        // Type 0 marks the case in which nothing is written.
        if (c.type != 0)
            PutDumpSetting(c.type, c.data);
        EXPECT_EQ(ReadShowDumpLogs(), c.expected == dumped) << c.what;
        // Has to come after PutDumpSetting, because a registry that exists already keeps the
        // creators it chose.
        const MessageCreatorRegistry registry;
        EXPECT_EQ(Narrow(registry.CreateMessage(started)), c.expected) << c.what;
        // The same text is expected in each case, with the dump on as well.
        EXPECT_EQ(Narrow(registry.CreateMessage(changed)),
                  "Задание \"T\" изменило свое состояние с \"выполнение\" на \"простой\".")
            << c.what;
        // The text of (6, 15) is empty, so the formatted message is empty too, while the dump
        // begins with the line break that separates text and attributes.
        EXPECT_EQ(Narrow(registry.CreateMessage(EventOf(6, 15, "<A>1</A>"))), c.expected == dumped ? "\nPackedObject.A = '1'\n" : "")
            << c.what;
    }
}

// ReadShowDumpLogs takes both the registry key and the value's name from the resource, and gives
// false when either is missing.
TEST_F(MessageRegistry, WithoutTheResourceKeysThereIsNoDump)
{
    PutDumpSetting(Common::REG_DWORD, {1, 0, 0, 0});
    // Shows that the stored setting is in force, so that the false below can only come from the
    // resource loaded in between.
    EXPECT_TRUE(ReadShowDumpLogs());
    // Names the registry key but has no "show_dump_logs". SetUp loads the shipped texts again for
    // the next test.
    const std::string doc = "<resource><value key=\"log_manager_key\">" + Narrow(kLogManagerKey) + "</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    EXPECT_FALSE(ReadShowDumpLogs());
}

TEST_F(MessageRegistry, AnEntryTakesItsFieldsFromTheEvent)
{
    const MessageCreatorRegistry registry;
    EventManagement::Event event = EventOf(5, 6, "<TaskName>Копия</TaskName>");
    event.ID = Guid(0xABCDEF01);
    event.Severity = 3;
    event.Category = 9;
    event.Time = 1700000001;
    // Leaves no trace in the entry: the expected Data holds nothing but "id", since attributes
    // come only from the source, which is asked about the event's Context and not about JobID.
    event.JobID = Guid(5);
    const LogEntryPtr entry = registry.CreateEntry(event);
    EXPECT_EQ(entry->Time, 1700000001);
    EXPECT_EQ(entry->Code, 0xB50506u);
    EXPECT_EQ(entry->Severity, 3u);
    EXPECT_EQ(entry->Category, 9u);
    EXPECT_EQ(entry->Data, (Serialization::ParametersMap{{"id", u"ABCDEF01-0000-0000-0000-000000000001"}}));
    EXPECT_EQ(Narrow(entry->Message), "Задание \"Копия\" выполнено.");
}

TEST_F(MessageRegistry, AnEventsOwnMessage)
{
    const MessageCreatorRegistry registry;
    // Its own text, without the access-key marks; the creator is not asked (the raw data
    // would not even read).
    EventManagement::Event own = EventOf(5, 6);
    // These bytes would make the creator for (5, 6) throw when it flattens the event, so a message
    // that comes back proves that the creator was not called.
    own.RawData = EventsTesting::Bytes("no packet");
    own.Message = u"\u2382Готово\u2382!";
    EXPECT_EQ(Narrow(registry.CreateEntry(own)->Message), "Готово!");
    EventManagement::Event asked = own;
    // With the message gone, CreateEntry has to ask the creator, and the reader's error reaches
    // the caller.
    asked.Message.clear();
    EXPECT_NE(CodeOf([&] { registry.CreateEntry(asked); }), 0u);

    // A job message keeps its own text even when that is empty.
    EventManagement::Event job = JobMessage(3, 9);
    EXPECT_EQ(registry.CreateEntry(job)->Message, u"");
    // Module 3 and error code 9: 3 << 16 is 0x30000, and the OR gives 0x30009.
    EXPECT_EQ(registry.CreateEntry(job)->Code, 0x30009u);
    job.Message = u"Ошибка \u2382чтения";
    EXPECT_EQ(Narrow(registry.CreateEntry(job)->Message), "Ошибка чтения");
    // One without its packed record cannot give its code.
    job.RawData.clear();
    // The message set above does not help: the code is needed for the entry in any case, and it is
    // read from the packed record before the message is looked at.
    EXPECT_EQ(CodeOf([&] { registry.CreateEntry(job); }), EventManagement::ErrorCode::kUnpackFailed);
}

TEST_F(MessageRegistry, TheContextSourceCompletesTheContextOfEventsThatHaveOne)
{
    // Declared before the registry, whose source holds a reference to it.
    std::vector<Serialization::ParametersMap> asked;
    // Returns an "id" of its own, which must lose against the event's ID. The call to at() would
    // throw for a context without "JobID", but the first event below has no context and never gets
    // here.
    const MessageCreatorRegistry registry([&](const Serialization::ParametersMap& context) {
        asked.push_back(context);
        return Serialization::ParametersMap{{"id", u"not this"}, {"JobID", context.at("JobID")}, {"TaskName", u"T"}};
    });
    EventManagement::Event event = EventOf(4, 1);
    event.ID = Guid(1);
    // Only "id" is there, because an event without a context does not reach the source.
    EXPECT_EQ(registry.CreateEntry(event)->Data.size(), 1u);
    EXPECT_TRUE(asked.empty());

    event.Context = {{"JobID", u"J"}};
    const LogEntryPtr entry = registry.CreateEntry(event);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], event.Context);
    EXPECT_EQ(entry->Data, (Serialization::ParametersMap{
                               {"JobID", u"J"}, {"TaskName", u"T"}, {"id", u"00000001-0000-0000-0000-000000000001"}}));

    // Without a source the context is not completed.
    const MessageCreatorRegistry none;
    // The event still has its "JobID", yet only "id" is stored: the raw context is not copied into
    // the entry.
    EXPECT_EQ(none.CreateEntry(event)->Data.size(), 1u);
}

// A plain TEST without the fixture, since converting a row reads neither the catalogue nor the
// registry setting.
TEST(LogRowEntry, AnEmptyRow)
{
    LogRow row;
    row.Code = 0xB30002;
    row.Severity = 4;
    row.Message = u"Сообщение";
    // The row's time is 0, so the entry gets the clock's. Taking the time before and after
    // brackets it even when the second changes in between.
    const int64_t before = ZUL::GetCurrentTimeSeconds();
    const LogEntryPtr entry = LogRowToEntry(row);
    const int64_t after = ZUL::GetCurrentTimeSeconds();
    EXPECT_GE(entry->Time, before);
    EXPECT_LE(entry->Time, after);
    // Null GUIDs and empty texts leave no key behind; the instance type is written even as 0.
    EXPECT_EQ(entry->Data, (Serialization::ParametersMap{{"InstanceType", u"0"}}));
    EXPECT_EQ(entry->Category, 1u);
    EXPECT_EQ(entry->Code, 0xB30002u);
    EXPECT_EQ(entry->Severity, 4u);
    EXPECT_EQ(entry->Message, u"Сообщение");
}

TEST(LogRowEntry, AFullRow)
{
    LogRow row;
    row.TaskID = Guid(1);
    row.TaskName = u"Копия";
    row.TaskOwner = u"admin";
    row.PolicyID = Guid(2);
    row.PolicyName = u"Политика";
    row.InstanceID = Guid(3);
    // Above the largest signed 32-bit number, 2147483647, so a signed conversion would show as a
    // negative text.
    row.InstanceType = 4000000000u;
    row.InstanceName = u"C:\\";
    row.MachineID = Guid(0xFEDCBA98);
    row.MachineName = u"host";
    row.Category = u"Backup";
    // Any time other than 0 is kept as it is.
    row.Time = 86400;
    const LogEntryPtr entry = LogRowToEntry(row);
    EXPECT_EQ(entry->Time, 86400);
    EXPECT_EQ(entry->Data, (Serialization::ParametersMap{
                               {"InstanceID", u"00000003-0000-0000-0000-000000000003"},
                               {"InstanceName", u"C:\\"},
                               {"InstanceType", u"4000000000"},
                               {"MachineID", u"FEDCBA98-0000-0000-0000-000000000098"},
                               {"MachineName", u"host"},
                               {"PolicyID", u"00000002-0000-0000-0000-000000000002"},
                               {"PolicyName", u"Политика"},
                               {"TaskCategory", u"Backup"},
                               {"TaskID", u"00000001-0000-0000-0000-000000000001"},
                               {"TaskName", u"Копия"},
                               {"TaskOwner", u"admin"},
                           }));
}

}  // namespace
