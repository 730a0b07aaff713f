#include "processor/script.h"

#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "common/trace.h"
#include "processor/error.h"
#include "processor/variant.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Processor::String;
using xml_parser::tag;

// Writes name/value pairs, one nested level, and a scratch element that it removes again.
class ParameterScript : public Processor::XMLScript {
public:
    void Process() override
    {
        ++processed;
        tag* network = BeginElement("network");
        SetValue(network, "", String(u"сеть"));
        tag* port = BeginElement("port");
        SetValue(port, "", Processor::Variant(9876u).ToString());
        SetValue(port, "unit", String(u"tcp"));
        EndElement(port, false);
        tag* scratch = BeginElement("scratch");
        EndElement(scratch, true);
        EndElement(network, false);
        BeginElement("empty");
        EndElement(CurrentElement(), false);
    }
    int processed = 0;
};

TEST(XMLScript, WritesIntoTheOwnerElement)
{
    tag root("parameters");
    Processor::AutoRef<ParameterScript> script = Processor::Create<ParameterScript>();
    EXPECT_TRUE(script->IsValid());
    Processor::Script::SetOwner(*script, &root);
    EXPECT_EQ(script->processed, 1);
    EXPECT_EQ(script->CurrentElement(), &root);

    ASSERT_EQ(root.child_count(), 2u);
    const tag* network = root.child(0);
    EXPECT_EQ(network->name(), "network");
    EXPECT_EQ(network->get_text(), u"сеть");
    ASSERT_EQ(network->child_count(), 1u);
    const tag* port = network->child(0);
    EXPECT_EQ(port->name(), "port");
    EXPECT_EQ(port->get_text(), u"9876");
    EXPECT_EQ(port->get_wide_attribute("unit"), u"tcp");
    EXPECT_EQ(root.child(1)->name(), "empty");
    EXPECT_EQ(root.child(1)->child_count(), 0u);
}

TEST(XMLScript, NullElementsRaiseTheNullReferenceError)
{
    Processor::AutoRef<ParameterScript> script = Processor::Create<ParameterScript>();
    EXPECT_THROW(script->BeginElement("x"), Processor::Error);  // no owner yet
    EXPECT_THROW(script->EndElement(nullptr, false), Processor::Error);
    EXPECT_THROW(script->SetValue(nullptr, "a", String(u"b")), Processor::Error);

    // Ending the owner itself leaves no current element and removes nothing.
    tag root("root");
    Processor::Script::SetOwner(*script, &root);
    script->EndElement(&root, true);
    EXPECT_EQ(script->CurrentElement(), nullptr);
    EXPECT_EQ(root.child_count(), 2u);
}

// A fresh folder per test.
class RunProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.Make("runprocess-"));
        m_dir = m_temp.Path();
    }
    std::string Read(const std::string& name) { return CommonTesting::ReadFile(m_dir + "/" + name); }

    CommonTesting::TempDir m_temp;
    std::string m_dir;
};

TEST_F(RunProcess, ExitCodesAndArguments)
{
    const std::string out = m_dir + "/out";
    std::vector<String> args = {String(u"-c"), String::FromUtf8("printf '[%s]' \"$@\" > '" + out + "'; exit 3"),
                                String(u"sh"), String(u"two words"), String(u"\"quoted\""),
                                String(u"a;b"), String(u"$(touch " + Common::Utf8ToWide(m_dir) + u"/pwned)"),
                                String(u"")};
    Common::Event never(true, false);
    uint32_t code = 0;
    ASSERT_EQ(Processor::Script::RunProcess(String(u"/bin/sh"), String(), args.data(),
                                            static_cast<uint32_t>(args.size()), &never, code),
              0u);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(Read("out"), "[two words][\"quoted\"][a;b][$(touch " + m_dir + "/pwned)][]");
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/pwned"));

    // A quoted command, a working directory, no wait event.
    String pwd[] = {String(u"-c"), String(u"pwd > where")};
    code = 99;
    ASSERT_EQ(Processor::Script::RunProcess(String(u"\"sh\""), String::FromUtf8(m_dir), pwd, 2, nullptr, code), 0u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Read("where"), m_dir + "\n");
}

TEST_F(RunProcess, AProgramThatCannotStartIsLogged)
{
    auto sink = boost::make_shared<CommonTesting::RecordingSink>();
    Common::CompositeTraceLogic::Register(sink);
    uint32_t code = 0;
    uint32_t rc = Processor::Script::RunProcess(String::FromUtf8(m_dir + "/missing"), String(), nullptr, 0, nullptr,
                                                code);
    Common::CompositeTraceLogic::Unregister(sink);
    EXPECT_EQ(rc, 2u);  // ERROR_FILE_NOT_FOUND
    EXPECT_EQ(code, 2u);
    const std::vector<CommonTesting::RecordingSink::Entry> errors = sink->Errors();
    ASSERT_EQ(errors.size(), 1u);
    const Common::Error& e = errors[0].error;
    EXPECT_EQ(errors[0].level, Common::Trace::kError);
    EXPECT_EQ(e.Code(), Common::ErrorCode::kSystem);
    int64_t hr = 0;
    ASSERT_TRUE(e.GetIntParameter("code", hr));
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070002u);
    EXPECT_EQ(Common::WideToUtf8(e.Text()), "No such file or directory");
}

TEST_F(RunProcess, TheWaitEventEndsTheWait)
{
    const std::string fifo = m_dir + "/pid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    String args[] = {String(u"-c"), String::FromUtf8("echo $$ > '" + fifo + "'; exec sleep 60")};
    Common::Event stop(true, true);
    uint32_t code = 0;
    ASSERT_EQ(Processor::Script::RunProcess(String(u"/bin/sh"), String(), args, 2, &stop, code), 0u);
    EXPECT_EQ(code, 259u);  // still running

    // The program runs on; the open waits for it to write its pid.
    std::ifstream pidFile(fifo);
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
}

}  // namespace
