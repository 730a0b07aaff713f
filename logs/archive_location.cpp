#include "logs/archive_location.h"

#include "fs/uri/uri_components.h"

std::u16string MakeArlLocation(const std::u16string& name)
{
    // A text without a scheme is a local path: no host, user, query or fragment.
    Network::UriComponents location(u"arl");
    location.SetScheme(u"arl");
    location.SetPath(u"/" + name);
    return location.ToString();
}
