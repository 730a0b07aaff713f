#pragma once
// DiskManagement::DiskManagerComponent: what the appliers use in process of the disk
// manager (component 149), which lies outside this module and offers this interface in its
// interface registry. Besides the recorded "Perform" request (disk_manager.h), which reaches
// it when a task runs, the appliers ask it while a policy is applied for a task view of the
// machine and have it complete the view. Each operation returns the call's Common::Error
// (the shared no-error object on success):
//   - CreateTaskView: on success `view` holds a new view whose Source describes the
//     machine's current disk layout and whose Script is the component's initial script;
//   - ApplySources: the view describes what to back up and how;
//   - ApplyCommands: the view carries the commands and the priority.
// The records of the last two are the disk applier's own and are declared with it.
// The component is not owned by its callers and outlives them.
#include "clients/disk/view.h"
#include "common/error.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace PolicyManagement {
struct DiskSourceSelection;
struct DiskBackupParameters;
struct DiskBackupCommands;
}  // namespace PolicyManagement

namespace DiskManagement {

// What a view is made for: a number and four texts. The disk applier puts the archive's
// name in the first text; a view wanted only for the machine's volumes leaves all empty.
struct DiskViewRequest {
    uint32_t Flags = 0;
    std::u16string ArchiveName;
    std::u16string Text2;
    std::u16string Text3;
    std::u16string Text4;
};

class DiskManagerComponent {
public:
    virtual ~DiskManagerComponent() = default;
    virtual Common::Error CreateTaskView(boost::shared_ptr<View>& view, const DiskViewRequest& request) = 0;
    virtual Common::Error ApplySources(const boost::shared_ptr<View>& view,
                                       const PolicyManagement::DiskSourceSelection& sources,
                                       const PolicyManagement::DiskBackupParameters& parameters) = 0;
    virtual Common::Error ApplyCommands(const boost::shared_ptr<View>& view,
                                        const PolicyManagement::DiskBackupCommands& commands) = 0;
};

}  // namespace DiskManagement
