#include "files/network/computer_directories.h"

#include "common/file_object.h"
#include "connectivity/connector_error.h"
#include "fs/file_system.h"

#include <boost/pointer_cast.hpp>

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace FileManagement {

namespace {

enum : uint64_t {
    kSiteBadIdentifier = 0x0092150200000001ull,
    kSiteBadEntry = 0x0092150200000002ull,
    kSiteNoSuchDir = 0x0092150200000003ull,
    kSiteNoMemory = 0x0092150200000004ull,
    kSiteStatNoIdentifier = 0x0092150200000005ull,
    kSiteStatNotAscii = 0x0092150200000006ull,
    kSiteStatNotResolved = 0x0092150200000007ull,
    kSiteStatUnknown = 0x0092150200000008ull,
    kSiteControl = 0x0092150200000009ull,
    kSiteSelfNext = 0x009215020000000aull,
    kSiteNoCurrent = 0x009215020000000bull,
    kSiteListEnd = 0x009215020000000cull,
    kSiteRootNext = 0x009215020000000dull,
    kSiteRootId = 0x009215020000000eull,
    kSiteNullList = 0x009215020000000full,
    kSiteNoHook = 0x0092150200000010ull,
    kSiteNoDirectory = 0x0092150200000011ull,
    kSiteHookRefused = 0x0092150200000012ull,
};

using Common::FileError::Make;
namespace Code = Common::FileError;

const Connectivity::ComputerIdentifier* AsComputer(const file_identifier* id)
{
    return dynamic_cast<const Connectivity::ComputerIdentifier*>(id);
}

// The browser data a record's directory belongs to: its owner's, else `fallback`.
ComputerBrowserPrivateData::Ptr HomeOf(const ComputerDataPtr& record, const ComputerBrowserPrivateData::Ptr& fallback)
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    ComputerBrowserPrivateData::Ptr owner =
        boost::dynamic_pointer_cast<ComputerBrowserPrivateData>(record->owner.lock());
    return owner ? owner : fallback;
}

// How making a directory or an entry ended: success, or out of memory when nothing was made.
template <class Pointer>
Common::Error MadeOrNoMemory(const Pointer& made)
{
    return made ? Common::Error() : Make(kSiteNoMemory, Code::kOutOfMemory);
}

template <class T>
void Wipe(T& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size() * sizeof text[0]);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The root

i_dir::dir_ptr ComputerBrowser::OpenDirById(const file_identifier* id)
{
    const Connectivity::ComputerIdentifier* computer = AsComputer(id);
    if (!computer || !computer->Data()) {
        Fail(Make(kSiteBadIdentifier, Code::kInvalidArgument, "no computer identifier"));
        return dir_ptr();
    }
    ComputerBrowserPrivateData::Ptr home = HomeOf(computer->Data(), m_data);
    dir_ptr dir(new (std::nothrow) ComputerSubdir(home, computer->Data()));
    Settle(MadeOrNoMemory(dir));
    return dir;
}

i_dir::dir_ptr ComputerBrowser::OpenDirAt(const iterator* entry)
{
    const ComputerSelfIterator* at = dynamic_cast<const ComputerSelfIterator*>(entry);
    if (!at || at->HasError() || !at->Current()) {
        Fail(Make(kSiteBadEntry, Code::kInvalidArgument, "no computer at the iterator"));
        return dir_ptr();
    }
    ComputerBrowserPrivateData::Ptr home = HomeOf(at->Current(), m_data);
    dir_ptr dir(new (std::nothrow) ComputerSubdir(home, at->Current()));
    Settle(MadeOrNoMemory(dir));
    return dir;
}

i_dir::dir_ptr ComputerBrowser::OpenDir(const std::u16string& path)
{
    if (path != u".") {
        // Computers are opened by identifier or iterator, not by name.
        Fail(Make(kSiteNoSuchDir, Code::kNotSupported, "operation not supported"));
        return dir_ptr();
    }
    dir_ptr dir(new (std::nothrow) ComputerBrowser(m_data));
    Settle(MadeOrNoMemory(dir));
    return dir;
}

i_dir::dir_ptr ComputerBrowser::OpenContainingDir(const char16_t*&)
{
    dir_ptr dir(new (std::nothrow) ComputerBrowser(m_data));
    Settle(MadeOrNoMemory(dir));
    return dir;
}

i_dir::iterator_ptr ComputerBrowser::StatById(const file_identifier* id)
{
    const Connectivity::ComputerIdentifier* computer = AsComputer(id);
    if (!computer || !computer->Data()) {
        Fail(Make(kSiteStatNoIdentifier, Code::kNotFound));
        return iterator_ptr();
    }
    iterator_ptr entry(new (std::nothrow) ComputerSelfIterator(computer->Data()));
    Settle(MadeOrNoMemory(entry));
    return entry;
}

i_dir::iterator_ptr ComputerBrowser::Stat(const std::u16string& name)
{
    std::string host;
    host.reserve(name.size());
    for (char16_t c : name) {
        if (c >= 0x80) {
            Fail(Make(kSiteStatNotAscii, Code::kNotFound));
            return iterator_ptr();
        }
        host.push_back(static_cast<char>(c));
    }
    Network::SocketAddress address = Network::ResolveAddress(host);
    if (address.IsEmpty()) {
        Fail(Make(kSiteStatNotResolved, Code::kNotFound));
        return iterator_ptr();
    }
    ComputerDataPtr record = m_data->LookupComputer(address);
    if (!record) {
        Fail(Make(kSiteStatUnknown, Code::kNotFound));
        return iterator_ptr();
    }
    iterator_ptr entry(new (std::nothrow) ComputerSelfIterator(record));
    Settle(MadeOrNoMemory(entry));
    return entry;
}

i_dir::iterator_ptr ComputerBrowser::List()
{
    iterator_ptr list(new (std::nothrow) ComputerIterator(m_data));
    Settle(MadeOrNoMemory(list));
    return list;
}

i_dir::iterator_ptr ComputerBrowser::Self()
{
    iterator_ptr self(new (std::nothrow) RootSelfIterator());
    Settle(MadeOrNoMemory(self));
    return self;
}

int ComputerBrowser::Relation(const i_dir& other)
{
    const ComputerBrowser* browser = dynamic_cast<const ComputerBrowser*>(&other);
    if (!browser || browser->m_data != m_data)
        return 2;
    return dynamic_cast<const ComputerSubdir*>(&other) ? 1 : 0;
}

int ComputerBrowser::CompareIds(const file_identifier* a, const file_identifier* b)
{
    return Connectivity::ComputerIdentifier::Compare(AsComputer(a), AsComputer(b));
}

Common::Error ComputerBrowser::OpenComputer(const ComputerDataPtr& record)
{
    OpenComputerHook hook = GetOpenComputerHook();
    if (!hook)
        return Connectivity::ConnectorFailure(kSiteNoHook, Connectivity::ConnectorError::kNoCredentialRequest,
                                              Connectivity::kTextAuthenticationFailed);
    ComputerBrowserPrivateData::Ptr made;
    std::unique_ptr<ComputerSubdir> dir;
    std::u16string user;
    if (record) {
        Common::CriticalSectionGuard g(ComputerTableLock());
        ComputerBrowserPrivateData::Ptr owner =
            boost::dynamic_pointer_cast<ComputerBrowserPrivateData>(record->owner.lock());
        if (!owner) {
            try {
                made = ComputerBrowserPrivateData::CreateWithoutSettings();
            } catch (const Common::Error&) {
            } catch (const std::bad_alloc&) {
            }
            if (!made)
                return Connectivity::ConnectorFailure(kSiteNoDirectory,
                                                      Connectivity::ConnectorError::kNoCredentialRequest,
                                                      Connectivity::kTextAuthenticationFailed);
            made->AdoptRecord(record);
            owner = made;
        }
        user = record->userName;
        dir.reset(new (std::nothrow) ComputerSubdir(owner, record));
    }
    const bool madeDirectory = dir != nullptr;
    bool opened = false;
    if (dir) {
        try {
            opened = hook(dir.get(), user.c_str());
        } catch (const Common::Error&) {
            opened = false;
        }
        dir.reset();
    }
    // The last reference on a home made here takes it away: the record has no owner again.
    made.reset();
    Wipe(user);
    if (!madeDirectory)
        return Connectivity::ConnectorFailure(kSiteNoDirectory, Connectivity::ConnectorError::kNoCredentialRequest,
                                              Connectivity::kTextAuthenticationFailed);
    if (!opened)
        return Connectivity::ConnectorFailure(kSiteHookRefused, Connectivity::ConnectorError::kCredentialsRefused,
                                              Connectivity::kTextAuthenticationFailed);
    return Common::Error();
}

// ---------------------------------------------------------------------------------------
// One computer

ComputerSubdir::ComputerSubdir(const ComputerBrowserPrivateData::Ptr& data, const ComputerDataPtr& record)
    : ComputerBrowser(data), m_record(record)
{
}

ComputerSubdir::ComputerSubdir(const ComputerSubdir& other)
    : file_object(), ComputerBrowser(other), m_record(other.m_record)
{
}

ComputerSubdir::~ComputerSubdir() = default;

Common::Error ComputerSubdir::Control(const void* request)
{
    uint32_t tag = 0;
    if (request)
        std::memcpy(&tag, request, sizeof tag);
    if (tag != kFileControlPassword) {
        Fail(Make(kSiteControl, Code::kNotSupported, "operation not supported"));
        return GetErrorState();
    }
    const FileControlPassword* p = static_cast<const FileControlPassword*>(request);
    {
        Common::CriticalSectionGuard g(ComputerTableLock());
        Wipe(m_record->password);
        m_record->userName = p->userName ? std::u16string(p->userName) : std::u16string();
        m_record->password = p->password ? std::u16string(p->password) : std::u16string();
    }
    Succeed();
    return Common::Error();
}

i_dir::dir_ptr ComputerSubdir::OpenDir(const std::u16string& path)
{
    dir_ptr dir;
    if (path == u".")
        dir.reset(new (std::nothrow) ComputerSubdir(*this));
    else if (path == u"..")
        dir.reset(new (std::nothrow) ComputerBrowser(Data()));
    else {
        Fail(Make(kSiteNoSuchDir, Code::kNotSupported, "operation not supported"));
        return dir_ptr();
    }
    Settle(MadeOrNoMemory(dir));
    return dir;
}

i_dir::dir_ptr ComputerSubdir::OpenContainingDir(const char16_t*&)
{
    dir_ptr dir(new (std::nothrow) ComputerSubdir(*this));
    Settle(MadeOrNoMemory(dir));
    return dir;
}

i_dir::iterator_ptr ComputerSubdir::List()
{
    iterator_ptr list(new (std::nothrow) NullIterator());
    Settle(MadeOrNoMemory(list));
    return list;
}

i_dir::iterator_ptr ComputerSubdir::Self()
{
    iterator_ptr self(new (std::nothrow) ComputerSelfIterator(m_record));
    Settle(MadeOrNoMemory(self));
    return self;
}

const char16_t* ComputerSubdir::GetName()
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    m_name = m_record->hostName;
    return m_name.c_str();
}

int ComputerSubdir::Relation(const i_dir& other)
{
    const ComputerSubdir* subdir = dynamic_cast<const ComputerSubdir*>(&other);
    return subdir && subdir->m_record == m_record ? 0 : 2;
}

// ---------------------------------------------------------------------------------------
// Iterators

ComputerSelfIterator::ComputerSelfIterator(const ComputerDataPtr& record) : m_record(record) {}

ComputerSelfIterator::~ComputerSelfIterator() = default;

bool ComputerSelfIterator::Next()
{
    SetError(Make(kSiteSelfNext, Code::kNotSupported, "operation not supported"));
    return false;
}

std::unique_ptr<file_identifier> ComputerSelfIterator::GetId()
{
    if (HasError())
        return nullptr;
    if (!m_record) {
        SetError(Make(kSiteNoCurrent, Code::kEndOfData));
        return nullptr;
    }
    std::unique_ptr<file_identifier> id(new (std::nothrow) Connectivity::ComputerIdentifier(m_record));
    if (!id)
        SetError(Make(kSiteNoMemory, Code::kOutOfMemory));
    return id;
}

const char16_t* ComputerSelfIterator::GetName()
{
    if (HasError() || !m_record)
        return nullptr;
    Common::CriticalSectionGuard g(ComputerTableLock());
    m_name = m_record->hostName;
    return m_name.c_str();
}

ComputerIterator::ComputerIterator(const ComputerBrowserPrivateData::Ptr& data)
    : ComputerSelfIterator(ComputerDataPtr()), m_data(data)
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    SettleFrom(m_data->Computers().begin());
}

ComputerIterator::~ComputerIterator() = default;

void ComputerIterator::SettleFrom(ComputerBrowserPrivateData::ComputerSet::const_iterator from)
{
    const auto& computers = m_data->Computers();
    while (from != computers.end() && (*from)->addresses.empty())
        ++from;
    if (from == computers.end()) {
        m_record.reset();
        SetError(Make(kSiteListEnd, Code::kEndOfData));
        return;
    }
    m_record = *from;
}

bool ComputerIterator::Next()
{
    if (HasError())
        return false;
    if (!m_record) {
        SetError(Make(kSiteListEnd, Code::kEndOfData));
        return false;
    }
    // The record let go of here is still in the set: it does not end under the lock.
    ComputerDataPtr current = m_record;
    Common::CriticalSectionGuard g(ComputerTableLock());
    SettleFrom(m_data->Computers().upper_bound(current));
    return !HasError();
}

bool RootSelfIterator::Next()
{
    SetError(Make(kSiteRootNext, Code::kNotSupported, "operation not supported"));
    return false;
}

std::unique_ptr<file_identifier> RootSelfIterator::GetId()
{
    SetError(Make(kSiteRootId, Code::kNotSupported, "operation not supported"));
    return nullptr;
}

NullIterator::NullIterator() { SetError(Make(kSiteNullList, Code::kEndOfData)); }

bool NullIterator::Next()
{
    SetError(Make(kSiteNullList, Code::kEndOfData));
    return false;
}

}  // namespace FileManagement
