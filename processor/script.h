#pragma once
// Scripts of the runtime: a script runs its Process operation with an owner element of
// the XML tag tree as its current element; an XML script writes elements into that tree.
// Script::RunProcess starts a program and waits for it.
#include "common/event.h"
#include "common/xml/xml_parser.h"
#include "processor/ref_object.h"
#include "processor/string.h"

#include <cstdint>
#include <string>

namespace Processor {

class Script : public virtual RefObject {
public:
    // Whether the script may run: always.
    virtual bool IsValid() const { return true; }
    virtual void Process() = 0;

    // Stores `element` as the script's current element and runs its Process.
    static void SetOwner(Script& script, xml_parser::tag* element);

    xml_parser::tag* CurrentElement() const { return m_current; }

    // Starts a program as the process (whatever the calling thread acts for) and waits for
    // it to end or for `waitEvent` (may be null) to be set, whichever comes first.
    //
    // The program and the arguments go to the program as separate words, never through a
    // shell, so no argument can change what runs; a command in double quotes is taken
    // without them. A program found by name is looked up in PATH; a script file is run by
    // its interpreter. Its standard streams are /dev/null; an empty working directory
    // leaves the caller's.
    //
    // Returns 0 once the program started, and then `exitCode` is its exit code, or 259
    // (still running) when the event ended the wait; the program is reaped when it ends.
    // A program that cannot be started returns the system's (Win32) error code, also put in
    // `exitCode`, and the failure is logged with the system's text for it.
    static uint32_t RunProcess(const String& command, const String& workingDirectory, const String* arguments,
                               uint32_t count, Common::Event* waitEvent, uint32_t& exitCode);

protected:
    Script() = default;
    ~Script() override;
    void SetCurrentElement(xml_parser::tag* element) { m_current = element; }

private:
    xml_parser::tag* m_current = nullptr;
};

// The base of the scripts that the builder writes.
class BaseScript : public Script {
protected:
    ~BaseScript() override;
};

// Element writing into the current element's tree. A null element, and writing with no
// current element, raise the null-reference error.
class XMLScript : public BaseScript {
public:
    // A new last child of the current element, which becomes the current element.
    virtual xml_parser::tag* BeginElement(const std::string& name);
    // The element's parent becomes the current element; with `remove` the element is
    // taken out of the tree and destroyed (an element without a parent is left alone).
    virtual void EndElement(xml_parser::tag* element, bool remove);
    // Sets the attribute, or with an empty name the element's text.
    virtual void SetValue(xml_parser::tag* element, const std::string& attribute, const String& text);

protected:
    ~XMLScript() override;
};

}  // namespace Processor
