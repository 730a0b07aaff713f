#pragma once
// Boot actions: what the boot loader of a medium does for one menu entry, kept as a small
// element of the XML tag tree that the action builds up and hands on. The one kind is
// LoadKernelAction, which loads a Linux kernel with its RAM disk:
//
//   <LoadKernel>
//     <Kernel Arguments="ro root=/dev/ram0 quiet" Path="..."/>
//     <GPT Guid="6B29FC40-CA47-1067-B31D-00DD010662DA"/>    only for a partition given
//     <Ramdisk Path="..."/>
//   </LoadKernel>
//
// Children are found by name, or appended when missing, so setters may be called again and
// update the same children. Kernel arguments are byte texts: the attribute holds each byte
// widened to one UTF-16 unit. An action is used by one thread at a time; it is shared by
// boost::shared_ptr once filled.
#include "common/error.h"
#include "common/guid.h"
#include "common/xml/xml_parser.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Builder {

// A file the boot loader opens: its path, and the partition that holds it.
struct BootFileReference {
    Common::GUID Partition;  // all zero: no partition is named
    std::u16string Path;
};

class Action {
public:
    virtual ~Action();

    // Makes a deep copy of `tag` the action's element, whatever its name; no error.
    virtual Common::Error LoadFromTag(const xml_parser::tag& tag);
    // Whether the action is complete enough to be written to a medium.
    virtual Common::Error Check() = 0;

    // The action's element; never null.
    const boost::shared_ptr<xml_parser::tag>& Tag() const noexcept { return m_tag; }

protected:
    explicit Action(const std::string& elementName);

    // The first child named `name`, appended as the last child when there is none.
    xml_parser::tag& Child(const std::string& name);

    boost::shared_ptr<xml_parser::tag> m_tag;
};

class LoadKernelAction : public Action {
public:
    // Setting the kernel arguments failed; the inner error is the reason.
    static constexpr uint32_t kErrorArguments = 0x180017;

    // An empty "LoadKernel" element.
    LoadKernelAction();

    Common::Error Check() override;

    // The arguments (SetKernelArguments), then the kernel's path (SetFileReference). When
    // the arguments cannot be set the path is left alone and kErrorArguments is returned.
    Common::Error SetKernel(const BootFileReference& kernel, const std::string& arguments);
    Common::Error SetRamdisk(const BootFileReference& ramdisk);
    // Merges `arguments` into the kernel's "Arguments" (MergeKernelArguments).
    Common::Error SetKernelArguments(const std::string& arguments);
    // Sets "Path" of the child `elementName`; a partition that is not all zero goes into
    // "Guid" of the one "GPT" child, replacing an earlier one.
    Common::Error SetFileReference(const std::string& elementName, const BootFileReference& file);
};

// The kernel command line made of what an action holds and what is added. An empty side
// leaves the other as it stands; otherwise the result is the words (runs of characters
// other than the blank) of both, each once, in ascending byte order, joined by single
// blanks. Then "quiet" is appended unless the result holds that text anywhere, also inside
// a longer word such as "noquiet": stored actions and their readers know this form.
std::string MergeKernelArguments(const std::string& existing, const std::string& added);

}  // namespace Builder
