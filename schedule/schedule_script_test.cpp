// Schedule scripts behind script pointers: their record, their class number with and
// without the factory, and records that lack a field.
#include "binding/request_script.h"
#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "schedule/schedule_script.h"
#include "schedule/testing/packets.h"

#include <gtest/gtest.h>

namespace {

using namespace ScheduleManagement;
using namespace ScheduleTesting;
using CommonTesting::CodeOf;

std::vector<uint8_t> Save(const Core::ScriptPtr& script)
{
    return WriteIn("Script", [&](Serialization::Serializer& s) { Core::SaveScriptPtr(s, script); });
}

uint32_t Load(const std::string& body, Core::ScriptPtr& script)
{
    auto d = Body("<Script>" + body + "</Script>");
    return CodeOf([&] { ReadIn(*d, "Script", [&](Serialization::Deserializer& in) { Core::LoadScriptPtr(in, script); }); });
}

uint32_t Load(const std::vector<uint8_t>& packet, Core::ScriptPtr& script)
{
    auto d = Reader(packet);
    return CodeOf([&] { ReadIn(*d, "Script", [&](Serialization::Deserializer& in) { Core::LoadScriptPtr(in, script); }); });
}

boost::shared_ptr<ScheduleScript> Backup()
{
    auto script = boost::make_shared<ScheduleScript>();
    script->ExecApp = u"/usr/bin/backup";
    script->ExecCmd = u"--all \"/home/\u00E9t\u00E9\"";
    return script;
}

TEST(ScheduleScript, IsClassOneAndReadsBack)
{
    auto script = Backup();
    EXPECT_EQ(script->GetClassID(), 1u);
    EXPECT_EQ(script->GetScriptKind(), 3u);
    std::vector<uint8_t> packet = Save(script);
    EXPECT_EQ(Text(packet), Crlf(R"(<XML_SERIALIZER>
  <Script>
    <shared_ptr>
      <ClassID>1</ClassID>
      <Object>
        <ExecApp>/usr/bin/backup</ExecApp>
        <ExecCmd>--all "/home/été"</ExecCmd>
      </Object>
    </shared_ptr>
  </Script>
</XML_SERIALIZER>
)"));
    Core::ScriptPtr read;
    ASSERT_EQ(Load(packet, read), 0u);
    auto* back = dynamic_cast<ScheduleScript*>(read.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ExecApp, script->ExecApp);
    EXPECT_EQ(back->ExecCmd, script->ExecCmd);
}

TEST(ScheduleScript, ClassOneNeedsItsFactory)
{
    Serialization::ClearObjectFactoriesForTesting();
    const std::string empty = "<shared_ptr><ClassID>1</ClassID><Object><ExecApp/><ExecCmd/></Object></shared_ptr>";
    Core::ScriptPtr script;
    EXPECT_EQ(Load(empty, script), 0x9c0005u);
    EXPECT_FALSE(script);

    EXPECT_TRUE(RegisterScheduleScriptFactory());
    EXPECT_FALSE(RegisterScheduleScriptFactory());
    ASSERT_EQ(Load(empty, script), 0u);
    auto* read = dynamic_cast<ScheduleScript*>(script.get());
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->ExecApp.empty() && read->ExecCmd.empty());
    // Empty texts are written as empty fields and read back the same.
    EXPECT_EQ(Text(Save(script)), Text(WriteIn("Script", [&](Serialization::Serializer& s) {
                  Serialization::SerializerFieldScope ptr(s, "shared_ptr");
                  s.Write("ClassID", uint32_t(1));
                  Serialization::SerializerFieldScope object(s, "Object");
                  s.Write("ExecApp", std::u16string());
                  s.Write("ExecCmd", std::u16string());
                  object.Close();
                  ptr.Close();
              })));
    Binding::RegisterRequestScriptFactory();
}

TEST(ScheduleScript, BothTextsAreRequired)
{
    const struct {
        const char* name;
        const char* object;
    } cases[] = {
        {"no command line", "<ExecApp>a</ExecApp>"},
        {"no application", "<ExecCmd>b</ExecCmd>"},
        {"the texts swapped", "<ExecCmd>b</ExecCmd><ExecApp>a</ExecApp>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Core::ScriptPtr before = Backup();
        Core::ScriptPtr script = before;
        EXPECT_EQ(Load(std::string("<shared_ptr><ClassID>1</ClassID><Object>") + c.object + "</Object></shared_ptr>", script),
                  0x9c0002u);
        EXPECT_EQ(script, before);

        ScheduleScript direct = *Backup();
        auto d = Body(std::string("<Object>") + c.object + "</Object>");
        EXPECT_EQ(CodeOf([&] { ReadIn(*d, "Object", [&](Serialization::Deserializer& in) { direct.Deserialize(in); }); }),
                  0x9c0002u);
        EXPECT_EQ(direct.ExecApp, u"/usr/bin/backup");
    }
}

}  // namespace
