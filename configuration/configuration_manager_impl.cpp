/*
 * Serves reads and writes of the agent's settings. A call first passes the privilege check, then
 * works through its list one entry at a time against the storage, and a Common::Error thrown on
 * the way ends the loop and becomes the cause of the error returned. A write sends an event after
 * each stored object, through the sender that Initialize makes and Deinitialize drops; a read
 * needs no sender.
 */
#include "configuration/configuration_manager_impl.h"

#include "common/resource.h"
#include "common/text.h"
#include "common/trace.h"
#include "configuration/records/configuration_saved_event.h"
#include "core/service/service_error.h"
#include "core/zul/owner_access.h"
#include "events/event_manager.h"
#include "events/typed_event.h"

#include <sstream>

namespace ConfigurationManagement {

namespace {

const uint64_t kSiteGetFailed = 0x9ba272e7279b4c6bull;
const uint64_t kSiteNotPrivileged = 0x00b6020000000001ull;
const uint64_t kSiteNoSender = 0x00b6020000000002ull;

const uint32_t kAccessDenied = 5;  // the Win32 error

typedef EventManagement::TypedEvent<11, 1, ConfigurationSavedEventData, 0> ConfigurationSavedEvent;

uint32_t LeadingNumber(const std::u16string& piece)
{
    // The stream's fail state needs no test: since C++11 a failed extraction itself writes 0 or
    // the largest value into the number.
    std::istringstream in(Common::NarrowAscii(piece));
    // No digits leave 0; a number too large for 32 bits reads as the largest, which names no
    // category.
    uint32_t number = 0;
    in >> number;
    return number;
}

// The settings hold the domain, mail and proxy logons and the archive password: only an
// administrator reads or changes them. The agent's own threads run for no caller.
Common::Error CheckCallerPrivilege()
{
    if (!ZUL::HasOperationalContext())
        return Common::Error::NoError();
    bool privileged = false;
    Common::Error e = ZUL::QueryCurrentUserPrivilege(privileged);
    // A failed query counts as "not privileged". Its own error goes to the trace only, so the
    // caller sees the same refusal as an ordinary user.
    if (e.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        privileged = false;
    }
    if (privileged)
        return Common::Error::NoError();
    Common::Error refused(kSiteNotPrivileged, ErrorCode::kNotPrivileged,
                          "Only an administrator may read or change the agent's configuration.");
    refused.AttachWin32Error(kAccessDenied);
    return refused;
}

}  // namespace

std::vector<uint32_t> ParseSupportedCategories(const std::u16string& text)
{
    std::vector<uint32_t> categories;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(u',', start);
        // A count of npos takes the rest of the text, which serves the last piece. "1,,3" is cut
        // at 0, 2 and 3 into "1", "" and "3", giving 1, 0, 3.
        categories.push_back(LeadingNumber(text.substr(start, comma == std::u16string::npos ? comma : comma - start)));
        // Tested after the push, so the result has at least one entry: "" gives {0} and "1," gives
        // {1, 0}.
        if (comma == std::u16string::npos)
            return categories;
        start = comma + 1;
    }
}

ConfigurationManagerImpl::ConfigurationManagerImpl(const EventSenderFactory& makeSender)
    : ConfigurationManagerImpl(Common::Resource::GetString("configuration_root_key"),
                               Common::Resource::GetString("configuration_support"), makeSender)
{
}

ConfigurationManagerImpl::ConfigurationManagerImpl(const std::u16string& rootKey, const std::u16string& support,
                                                   const EventSenderFactory& makeSender)
    : m_storage(rootKey, ParseSupportedCategories(support)), m_makeSender(makeSender)
{
    // Registered under both types, so that Find can return the interface as well as this class.
    Register<ConfigurationManager>(this);
    Register<ConfigurationManagerImpl>(this);
}

ConfigurationManagerImpl::~ConfigurationManagerImpl() = default;

std::string ConfigurationManagerImpl::GetName() const
{
    static const std::string name = kConfigurationManagerName;
    return name;
}

void ConfigurationManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    // The old sender goes before the factory runs; with no manager or an empty factory none is
    // left, and SetConfiguration fails in Announce.
    m_sender.reset();
    if (manager && m_makeSender)
        m_sender = m_makeSender(*manager);
}

void ConfigurationManagerImpl::Deinitialize() { m_sender.reset(); }

Common::Error ConfigurationManagerImpl::GetConfiguration(const std::list<uint32_t>& categories, bool getDefault,
                                                         ConfigurationList& configuration) const
{
    Common::Error refused = CheckCallerPrivilege();
    if (refused.IsFailure())
        return refused;
    try {
        for (uint32_t category : categories)
            configuration.push_back(m_storage.ReadCategory(category, getDefault));
    } catch (const Common::Error& e) {
        Common::Error failed =
            Common::Error::FromCatalogue(kSiteGetFailed, ErrorCode::kGetFailed, CatalogueText::kGetFailed);
        failed.SetCause(e);
        return failed;
    }
    return Common::Error::NoError();
}

Common::Error ConfigurationManagerImpl::SetConfiguration(const ConfigurationList& configuration)
{
    Common::Error refused = CheckCallerPrivilege();
    if (refused.IsFailure())
        return refused;
    try {
        for (const ConfigurationPtr& object : configuration) {
            // An empty pointer is skipped here, since Announce dereferences the object.
            if (!object)
                continue;
            // Stored before it is announced, so a subscriber that reads on the event finds the new
            // values, and a failed write sends no event.
            m_storage.WriteCategory(object);
            Announce(*object);
        }
    } catch (const Common::Error& e) {
        return SetConfigurationFailed(e);
    }
    return Common::Error::NoError();
}

void ConfigurationManagerImpl::Announce(const ConfigurationBase& configuration)
{
    // Thrown, not returned, so that it takes the same path as a storage error: the catch in
    // SetConfiguration wraps it.
    if (!m_sender) {
        Common::Error e = Common::Error::FromCatalogue(kSiteNoSender, Core::ServiceErrorCode::kComponentNotFound,
                                                       Core::ServiceErrorCode::kTextComponentNotFound);
        e.SetParameter("component", static_cast<int64_t>(EventManagement::kEventManagerId));
        throw e;
    }
    ConfigurationSavedEventData data;
    // The event carries the category number alone; a subscriber reads the new values itself.
    data.ConfigurationType = configuration.GetCategory();
    const ConfigurationSavedEvent event(data);
    m_sender->Send(event, Serialization::ParametersMap());
}

}  // namespace ConfigurationManagement
