/*
 * Gives the process one machine GUID, read from the registry or made and written there on first
 * use. GetCurrentMachineId runs ReadOrCreate under a once flag and keeps the result in a cache
 * shared by all threads. A new GUID is returned only after Store has written it, so a failed write
 * leaves nothing cached and the next call starts over.
 */
#include "core/zul/machine_id.h"

#include "common/error.h"
#include "common/registry_section.h"
#include "common/resource.h"
#include "common/trace.h"
#include "core/zul/zul_error.h"

#include <mutex>
#include <string>

namespace ZUL {

namespace {

const uint64_t kSiteNotStored = 0x00B2F00100000001ull;
const uint64_t kSiteNoRandom = 0x00B2F00100000002ull;
const uint64_t kSiteWriteRefused = 0x00B2F00100000003ull;

const uint32_t kLocalMachine = 0;

// Gives the different failures one code for callers, with the specific error attached as the
// cause.
Common::Error NotStored(const Common::Error& cause)
{
    Common::Error e =
        Common::Error::FromCatalogue(kSiteNotStored, ErrorCode::kMachineIdNotStored, ErrorCode::kTextMachineIdNotStored);
    e.SetCause(cause);
    return e;
}

void Store(const std::u16string& key, const std::u16string& name, const Common::GUID& id)
{
    Utils::RegistrySectionPtr section;
    // Storing can fail in two ways, an exception from opening the section or false from
    // WriteString; both leave as NotStored.
    try {
        section = Utils::RegistrySectionWin::OpenShared(key, kLocalMachine);
    } catch (const Common::Error& e) {
        throw NotStored(e);
    }
    if (!section->WriteString(name, Common::GuidToWString(id)))
        throw NotStored(Common::Error(kSiteWriteRefused, ErrorCode::kMachineIdNotStored,
                                      "The registry refused the machine identifier value."));
}

Common::GUID ReadOrCreate()
{
    const std::u16string key = Common::Resource::GetString("machine_manager_key");
    const std::u16string name = Common::Resource::GetString("cur_machineid_valuename");
    const std::u16string stored = Utils::RegistrySectionWin::Open(key, kLocalMachine)->ReadString(name);
    Common::GUID id;
    if (Common::Guid::Parse(stored, id))
        return id;
    if (!Common::Guid::CreateRandom(id))
        throw NotStored(Common::Error(kSiteNoRandom, ErrorCode::kMachineIdNotStored,
                                      "No random bytes for a new machine identifier."));
    // Must come before the return: an id handed out but not written would differ from the one the
    // next process makes.
    Store(key, name, id);
    // A text that was there and is not a GUID gives the machine a new identity: say so.
    if (!stored.empty())
        Common::Trace::LogMessage(Common::Trace::kDebug, 0, 0,
                                  u"The stored machine identifier \"" + stored + u"\" is not a GUID; it is replaced by " +
                                      Common::GuidToWString(id) + u".");
    return id;
}

struct MachineId {
    std::once_flag once;
    Common::GUID id;
};

// Never destroyed: threads may still ask while the process ends.
MachineId& Cached()
{
    // The language runs this initialisation once even when threads arrive together.
    static MachineId* cached = new MachineId;
    return *cached;
}

}  // namespace

Common::GUID GetCurrentMachineId()
{
    MachineId& cached = Cached();
    // A call that throws leaves the flag unset, so the next one tries again.
    std::call_once(cached.once, [&cached] { cached.id = ReadOrCreate(); });
    // Read without a lock: call_once returns only after the write to id has completed and is
    // visible to this thread.
    return cached.id;
}

}  // namespace ZUL
