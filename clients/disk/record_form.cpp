#include "clients/disk/record_form.h"

namespace DiskManagement {
namespace Detail {

bool ToleratesFailures(const Serialization::Deserializer& d)
{
    try {
        return d.GetCurrentVersion() == 0;
    } catch (const Common::Error&) {
        return false;
    }
}

}  // namespace Detail
}  // namespace DiskManagement
