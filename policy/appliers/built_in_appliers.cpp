#include "policy/appliers/built_in_appliers.h"

#include "policy/appliers/disk_applier.h"
#include "policy/appliers/file_applier.h"
#include "policy/sources/backup_sources.h"

#include <boost/make_shared.hpp>

namespace PolicyManagement {

BuiltInAppliers MakeBuiltInAppliers()
{
    BuiltInAppliers appliers;
    appliers.file = boost::make_shared<PolicyApplierProxy<FileApplier, FileBackupSourceData::kKind, 1>>();
    appliers.centralizedFile =
        boost::make_shared<PolicyApplierProxy<FileApplier, CentralizedFileBackupRules::kKind, 1>>();
    AddDiskApplierProxies(appliers);
    return appliers;
}

}  // namespace PolicyManagement
