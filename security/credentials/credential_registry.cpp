#include "security/credentials/credential_registry.h"

#include "common/protected_data.h"
#include "common/registry.h"
#include "common/resource.h"
#include "platform/system_error.h"
#include "security/credentials/cred_data.h"
#include "security/credentials/credential_error.h"

namespace Credentials {

namespace {

const uint64_t kSiteWriteName = 0x0009030200000001ull;
const uint64_t kSiteWrite = 0x0009030200000002ull;
const uint64_t kSiteReadName = 0x0009030200000003ull;
const uint64_t kSiteReadMissing = 0x0009030200000004ull;
const uint64_t kSiteReadType = 0x0009030200000005ull;
const uint64_t kSiteReadSize = 0x0009030200000006ull;
const uint64_t kSiteRead = 0x0009030200000007ull;
const uint64_t kSiteDeleteName = 0x0009030200000008ull;
const uint64_t kSiteDelete = 0x0009030200000009ull;
const uint64_t kSiteDeleteList = 0x000903020000000aull;
const uint64_t kSiteDeleteTarget = 0x000903020000000bull;
const uint64_t kSiteCurrent = 0x000903020000000cull;

const uint32_t kCurrentUser = 1;
const char16_t kDefaultBrandKey[] = u"Software\\Vornite\\PlateMarshal";

Windows::Registry::Location UserHive() { return Windows::Registry::Location(kCurrentUser); }

bool IsKeyName(const std::u16string& target)
{
    return !target.empty() && target.find(u'\\') == std::u16string::npos;
}

std::u16string TargetKey(const std::u16string& target) { return StoreKeyPath() + u"\\" + target; }

std::u16string RecordKey(const std::u16string& target, uint32_t type)
{
    return TargetKey(target) + u"\\" + DecimalText(type);
}

// A record error whose reason is the registry's last error.
[[noreturn]] void RaiseRegistryFailure(uint64_t site, uint32_t code, const std::u16string& target, uint32_t type)
{
    uint32_t err = Platform::GetLastError();
    RaiseRecordError(site, code, target, type,
                     err != 0 ? Common::Error::System(Common::HResultFromWin32(err)) : Common::Error::NoError());
}

[[noreturn]] void RaiseBadName(uint64_t site, uint32_t code, const std::u16string& target, uint32_t type)
{
    RaiseRecordError(site, code, target, type,
                     Common::Error(site, code, "a target name must be a registry key name: not empty, no backslash"));
}

}  // namespace

const std::u16string& StoreKeyPath()
{
    static const std::u16string path = [] {
        const char16_t* brand = Common::Resource::GetValue("registry_brand_key");
        return std::u16string(brand && *brand ? brand : kDefaultBrandKey) + u"\\CredStorage";
    }();
    return path;
}

void WriteRecordValue(const std::u16string& target, uint32_t type, const std::vector<uint8_t>& value)
{
    if (!IsKeyName(target))
        RaiseBadName(kSiteWriteName, ErrorCode::kWriteFailed, target, type);
    if (!Windows::Registry::WriteValue(UserHive(), RecordKey(target, type), std::u16string(), value.data(),
                                       static_cast<uint32_t>(value.size()), Common::REG_BINARY))
        RaiseRegistryFailure(kSiteWrite, ErrorCode::kWriteFailed, target, type);
}

std::vector<uint8_t> ReadRecordValue(const std::u16string& target, uint32_t type)
{
    if (!IsKeyName(target))
        RaiseBadName(kSiteReadName, ErrorCode::kReadFailed, target, type);
    const std::u16string key = RecordKey(target, type);
    uint32_t valueType = 0;
    uint32_t size = 0;
    if (!Windows::Registry::QueryValueInfo(UserHive(), key, std::u16string(), &valueType, &size))
        RaiseRegistryFailure(kSiteReadMissing, ErrorCode::kReadFailed, target, type);
    if (valueType != Common::REG_BINARY)
        RaiseRecordError(kSiteReadType, ErrorCode::kReadFailed, target, type,
                         Common::Error(kSiteReadType, ErrorCode::kReadFailed, "the record is not a binary value"));
    // Nothing larger was ever sealed here: it is not read into memory.
    if (size > kMaxDocumentSize + Common::kProtectedDataOverhead)
        RaiseRecordError(kSiteReadSize, ErrorCode::kDecipherFailed, target, type,
                         Common::Error(kSiteReadSize, ErrorCode::kDecipherFailed, "the record is too large"));
    std::vector<uint8_t> value;
    if (!Windows::Registry::ReadValueBuffer(UserHive(), key, std::u16string(), value, valueType))
        RaiseRegistryFailure(kSiteRead, ErrorCode::kReadFailed, target, type);
    if (valueType != Common::REG_BINARY)
        RaiseRecordError(kSiteReadType, ErrorCode::kReadFailed, target, type,
                         Common::Error(kSiteReadType, ErrorCode::kReadFailed, "the record is not a binary value"));
    if (value.size() > kMaxDocumentSize + Common::kProtectedDataOverhead)
        RaiseRecordError(kSiteReadSize, ErrorCode::kDecipherFailed, target, type,
                         Common::Error(kSiteReadSize, ErrorCode::kDecipherFailed, "the record is too large"));
    return value;
}

void DeleteRecordValue(const std::u16string& target, uint32_t type)
{
    if (!IsKeyName(target))
        RaiseBadName(kSiteDeleteName, ErrorCode::kDeleteFailed, target, type);
    if (!Windows::Registry::DeleteKeyTree(UserHive(), RecordKey(target, type)))
        RaiseRegistryFailure(kSiteDelete, ErrorCode::kDeleteFailed, target, type);
    std::u16string first;
    if (Windows::Registry::EnumSubkeys(UserHive(), TargetKey(target), 0, first))
        return;
    if (Platform::GetLastError() != Platform::kErrorNoMoreItems)
        RaiseRegistryFailure(kSiteDeleteList, ErrorCode::kDeleteFailed, target, type);
    if (!Windows::Registry::DeleteKeyTree(UserHive(), TargetKey(target)))
        RaiseRegistryFailure(kSiteDeleteTarget, ErrorCode::kDeleteFailed, target, type);
}

std::unique_ptr<RecordNameEnumerator> EnumerateRecordNames()
{
    return std::unique_ptr<RecordNameEnumerator>(new CredInfoEnumImpl);
}

SubKeysEnumImpl::SubKeysEnumImpl(const Windows::Registry::Location& location, const std::u16string& path)
    : m_location(location), m_path(path), m_index(UINT32_MAX)
{
}

bool SubKeysEnumImpl::Next()
{
    ++m_index;
    m_name.clear();
    return Windows::Registry::EnumSubkeys(m_location, m_path, m_index, m_name);
}

std::u16string SubKeysEnumImpl::Current()
{
    if (m_name.empty())
        RaiseEnumerateError(kSiteCurrent, m_path);
    return m_name;
}

CredInfoEnumImpl::CredInfoEnumImpl()
    : m_location(UserHive()), m_storeKey(StoreKeyPath()), m_targets(m_location, m_storeKey)
{
    if (m_targets.Next())
        m_types.reset(new SubKeysEnumImpl(m_location, m_storeKey + u"\\" + m_targets.Current()));
}

bool CredInfoEnumImpl::Next()
{
    while (m_types) {
        while (m_types->Next()) {
            if (ParseDecimalText(m_types->Current(), m_type))
                return true;
        }
        m_types.reset();
        if (m_targets.Next())
            m_types.reset(new SubKeysEnumImpl(m_location, m_storeKey + u"\\" + m_targets.Current()));
    }
    return false;
}

RecordName CredInfoEnumImpl::Current()
{
    std::u16string target = m_targets.Current();
    if (!m_types)
        RaiseEnumerateError(kSiteCurrent, m_storeKey);
    m_types->Current();
    return RecordName(target, m_type);
}

}  // namespace Credentials
