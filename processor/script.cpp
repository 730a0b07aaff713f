#include "processor/script.h"

#include "common/error.h"
#include "common/thread.h"
#include "common/trace.h"
#include "platform/child_process.h"
#include "platform/system_error.h"
#include "processor/child_command.h"
#include "processor/error.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace Processor {

Script::~Script() = default;

void Script::SetOwner(Script& script, xml_parser::tag* element)
{
    script.m_current = element;
    script.Process();
}

BaseScript::~BaseScript() = default;

XMLScript::~XMLScript() = default;

xml_parser::tag* XMLScript::BeginElement(const std::string& name)
{
    xml_parser::tag* current = CurrentElement();
    if (!current)
        ThrowNullReference();
    xml_parser::tag* child = current->add_child(name);
    SetCurrentElement(child);
    return child;
}

void XMLScript::EndElement(xml_parser::tag* element, bool remove)
{
    if (!element)
        ThrowNullReference();
    xml_parser::tag* parent = element->parent();
    SetCurrentElement(parent);
    if (remove && parent)
        parent->detach(element);  // the detached element is destroyed here
}

void XMLScript::SetValue(xml_parser::tag* element, const std::string& attribute, const String& text)
{
    if (!element)
        ThrowNullReference();
    if (attribute.empty())
        element->set_text(text.ToWide());
    else
        element->set_wide_attribute(attribute, text.ToWide());
}

namespace {

// A started program and the event that its waiter sets when it has ended. The waiter
// keeps it alive, so a caller whose own event ended the wait can leave at once.
struct Waited {
    Platform::ChildProcess child;
    Common::Event ended{true, false};
    uint32_t exitCode = Common::Thread::kStillActive;
};

uint32_t WaitRoutine(void* argument)
{
    std::unique_ptr<boost::shared_ptr<Waited>> holder(static_cast<boost::shared_ptr<Waited>*>(argument));
    Waited& w = **holder;
    uint32_t code = Common::Thread::kStillActive;
    if (w.child.Wait(code) == Platform::kErrorSuccess)
        w.exitCode = code;
    w.ended.Set();
    return 0;
}

}  // namespace

uint32_t Script::RunProcess(const String& command, const String& workingDirectory, const String* arguments,
                            uint32_t count, Common::Event* waitEvent, uint32_t& exitCode)
{
    Platform::ChildStart start;
    start.program = Detail::ProgramOf(command);
    for (uint32_t i = 0; arguments && i < count; ++i)
        start.arguments.push_back(arguments[i].ToUtf8());
    start.workingDirectory = workingDirectory.ToUtf8();

    boost::shared_ptr<Waited> waited(new Waited);
    int err = 0;
    uint32_t rc = waited->child.Start(start, &err);
    if (rc != Platform::kErrorSuccess) {
        exitCode = rc;
        Common::Trace::LogError(Common::Trace::kError, Detail::SystemError(rc, err, command));
        return rc;
    }
    if (!waitEvent) {
        uint32_t code = Common::Thread::kStillActive;
        if (waited->child.Wait(code) == Platform::kErrorSuccess)
            exitCode = code;
        return Platform::kErrorSuccess;
    }

    // The waiter only reaps the program; it needs no identity of its own.
    std::unique_ptr<boost::shared_ptr<Waited>> holder(new boost::shared_ptr<Waited>(waited));
    int started = Common::BeginThread(&WaitRoutine, holder.get());
    if (started != 0) {
        Common::Error e(0x0001000200000001ull, Common::ErrorCode::kThreadCreate);
        e.AttachErrno(started);
        throw e;
    }
    holder.release();
    Common::Event* events[] = {&waited->ended, waitEvent};
    if (Common::WaitForAny(events, 2) == 0)
        exitCode = waited->exitCode;
    else
        exitCode = Common::Thread::kStillActive;
    return Platform::kErrorSuccess;
}

}  // namespace Processor
