/*
 * Reads and writes the attached master and its last contact time as texts in one registry key. The
 * key and value names come from the resource and are kept after their first use, so the resource
 * has to be loaded before any of these functions is called. Readers check that a value exists and
 * convert it into a local before they touch the caller's output; writers format first and report a
 * refused write as an error.
 */
#include "datasync/zul/sync_settings.h"

#include "common/guid.h"
#include "common/registry_section.h"
#include "common/resource.h"
#include "common/text.h"
#include "serialization/value_text.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ZUL {

namespace {

const uint32_t kCodeSettings = 1;
const uint32_t kHiveLocalMachine = 0;

// Catalogue numbers of the texts. The three errors share one code, so only the text tells them
// apart.
const uint32_t kTextCannotSave = 2056;
const uint32_t kTextBadMasterId = 2057;
const uint32_t kTextMissing = 2058;

Common::Error SettingsError(uint64_t site, uint32_t text)
{
    return Common::Error::FromCatalogue(site, kCodeSettings, text);
}

// The values are read as the stored text narrowed to the low byte of each unit.
std::string LowBytes(const std::u16string& text) { return Serialization::ValueText::ToNarrow(text); }

}  // namespace

std::u16string GetSyncSiteKey()
{
    // Initialised at the first call and kept for the life of the process, even when the text is
    // empty. Loading another resource later does not change it. The three functions below work the
    // same way.
    static const std::u16string name = Common::Resource::GetString("sync_site_key");
    return name;
}

std::u16string GetSyncMasterIdValueName()
{
    static const std::u16string name = Common::Resource::GetString("sync_site_master_id_property_name");
    return name;
}

std::u16string GetSyncMasterNameValueName()
{
    static const std::u16string name = Common::Resource::GetString("sync_site_master_name_property_name");
    return name;
}

std::u16string GetLastConnectionTimeValueName()
{
    static const std::u16string name = Common::Resource::GetString("sync_site_last_connection_time_property_name");
    return name;
}

Common::Error ReadSyncMaster(DataSynchronization::MasterInfo& master)
{
    Utils::RegistrySectionPtr section = Utils::RegistrySectionWin::Open(GetSyncSiteKey(), kHiveLocalMachine);
    const std::u16string idName = GetSyncMasterIdValueName();
    const std::u16string nameName = GetSyncMasterNameValueName();
    // Both values must be present before either is read, so an identifier without a name counts as
    // missing.
    if (!section->ValueExists(idName) || !section->ValueExists(nameName))
        return SettingsError(0x00B2014501000001ull, kTextMissing);
    Common::GUID id;
    // Parsed into a local, so a malformed identifier leaves the caller's record as it was.
    if (!Common::Guid::Parse(id, LowBytes(section->ReadString(idName))))
        return SettingsError(0x00B2014501000002ull, kTextBadMasterId);
    master.MasterMachineID = id;
    master.MasterMachineName = section->ReadString(nameName);
    return Common::Error::NoError();
}

Common::Error WriteSyncMaster(const DataSynchronization::MasterInfo& master)
{
    Utils::RegistrySectionPtr section = Utils::RegistrySectionWin::OpenShared(GetSyncSiteKey(), kHiveLocalMachine);
    // Collected first and handed over in a single call, because two separate writes could leave a
    // new identifier beside an old name.
    std::vector<std::pair<std::u16string, std::u16string>> values;
    values.emplace_back(GetSyncMasterIdValueName(), Common::WidenAscii(Common::GuidToString(master.MasterMachineID)));
    values.emplace_back(GetSyncMasterNameValueName(), master.MasterMachineName);
    if (!section->WriteStrings(values))
        return SettingsError(0x00B2014502000001ull, kTextCannotSave);
    return Common::Error::NoError();
}

Common::Error ReadLastConnectionTime(int64_t& seconds)
{
    Utils::RegistrySectionPtr section = Utils::RegistrySectionWin::Open(GetSyncSiteKey(), kHiveLocalMachine);
    const std::u16string name = GetLastConnectionTimeValueName();
    if (!section->ValueExists(name))
        return SettingsError(0x00B2014503000001ull, kTextMissing);
    int64_t value = 0;
    // The text is cut to low bytes and widened again before parsing, so a unit such as U+0131
    // counts as the digit 1 (0x31). The limits admit the whole 64-bit range, negative times
    // included.
    if (!Serialization::ValueText::ToSigned(Serialization::ValueText::FromNarrow(LowBytes(section->ReadString(name))),
                                            std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max(), value))
        value = 0;
    seconds = value;
    return Common::Error::NoError();
}

Common::Error WriteLastConnectionTime(int64_t seconds)
{
    Utils::RegistrySectionPtr section = Utils::RegistrySectionWin::OpenShared(GetSyncSiteKey(), kHiveLocalMachine);
    // Written in the form that the reader parses: -5 is stored as "-5" and comes back as -5.
    if (!section->WriteString(GetLastConnectionTimeValueName(), FormatDecimal(seconds)))
        return SettingsError(0x00B2014504000001ull, kTextCannotSave);
    return Common::Error::NoError();
}

std::u16string FormatDecimal(int64_t value)
{
    // The digits and the minus sign are ASCII, so widening loses nothing, even for the lowest
    // value, -9223372036854775808.
    return Common::WidenAscii(std::to_string(value));
}

}  // namespace ZUL
