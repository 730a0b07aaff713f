/*
 * Answers a service kind with a built-in list of component ids. GetFixedInterfaceList picks the
 * array by kind, and Fill turns its ids into interface entries in the array's order. The outcome
 * goes into `result` on every path.
 */
#include "binding/fixed_interface_list.h"

#include "binding/binding_error.h"
#include "connectivity/service_kind.h"

#include <cstddef>

namespace Binding {

namespace {

const uint64_t kSiteUnknownKind = 0x00AD013400000002ull;

// In the order the services answered before they reported their own lists.
const uint32_t kManagementServer[] = {132, 157, 179, 143, 130, 182, 198, 205, 177, 131,
                                      145, 164, 171, 160, 176, 153, 161, 146, 154};
const uint32_t kStorageServer[] = {132, 178, 145, 143, 179, 144, 182, 198, 205, 146, 161, 154, 206, 149};
const uint32_t kAgentService[] = {132, 178, 143, 144, 145, 162, 129, 179, 182, 192, 167, 198, 205, 202, 161,
                                  149, 163, 146, 189, 196, 154, 200, 207, 212, 213, 206, 217, 187, 17};

// N is deduced from the array, so a change to an array needs no separate count: 19 ids give 19
// entries.
template <size_t N>
void Fill(std::vector<ServiceManagement::InterfaceInfo>& list, const uint32_t (&components)[N])
{
    // Without this the new entries would be appended to the caller's old ones.
    list.clear();
    for (uint32_t id : components) {
        ServiceManagement::InterfaceInfo info;
        info.ID = id;
        info.Version = 1;
        info.MinVersion = 1;
        info.Features = 0;
        list.push_back(info);
    }
}

}  // namespace

void GetFixedInterfaceList(Common::Error& result, uint32_t kind, std::vector<ServiceManagement::InterfaceInfo>& list)
{
    switch (kind) {
    case Connectivity::kManagementServerKind:
        Fill(list, kManagementServer);
        break;
    case Connectivity::kStorageNodeKind:
        Fill(list, kStorageServer);
        break;
    case Connectivity::kAgentServiceKind:
        Fill(list, kAgentService);
        break;
    default:
        // Returns before any Fill has run, which is what keeps the caller's list untouched.
        result = Common::Error(kSiteUnknownKind, ErrorCode::kUnknownServiceKind);
        return;
    }
    // Overwrites an error that the caller's `result` may still hold.
    result = Common::Error::NoError();
}

}  // namespace Binding
