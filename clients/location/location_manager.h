#pragma once
// LocationManagement::LocationManager: what the appliers use of the location manager
// (component 154), a component that another add-on of the host registers in this process
// and that offers this interface in its interface registry. Three operations, each
// returning the call's Common::Error (the shared no-error object on success) and filling
// its out-argument only on success:
//   - ResolveLocation: what the manager knows of a location; an unknown one comes back with
//     an empty Uri. The kind tells what sort of location it is; the appliers rely only on
//     the kinds their own code names.
//   - GetLocations: the known locations among the URIs given.
//   - CreateLocation: makes a new location from its definition and gives its URI.
// The manager is not owned by its callers and outlives them; it may be called from several
// threads at once.
#include "common/credentials.h"
#include "common/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace LocationManagement {

constexpr uint32_t kLocationManagerId = 154;

struct LocationInfo {
    std::u16string Uri;
    int32_t Kind = 0;
    std::u16string Address;
};

// The first two texts both hold the location's URI when the appliers create one.
struct LocationDefinition {
    std::u16string Uri;
    std::u16string Path;
    Common::Credentials Credentials;
};

typedef std::vector<std::u16string> LocationUriList;
typedef std::vector<LocationInfo> LocationList;

class LocationManager {
public:
    virtual ~LocationManager() = default;
    virtual Common::Error ResolveLocation(const std::u16string& uri, const Common::Credentials& credentials,
                                          bool flag, LocationInfo& location) = 0;
    virtual Common::Error GetLocations(const LocationUriList& uris, bool firstOption, bool secondOption,
                                       LocationList& locations) = 0;
    virtual Common::Error CreateLocation(const LocationDefinition& definition, const std::u16string& name,
                                         std::u16string& uri) = 0;
};

}  // namespace LocationManagement
