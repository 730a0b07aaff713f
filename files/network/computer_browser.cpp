#include "files/network/computer_browser.h"

#include "common/bytes.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/connector_settings.h"
#include "connectivity/encryption_negotiation.h"
#include "connectivity/message_connection.h"
#include "connectivity/stream_deadline.h"
#include "network/network_error.h"
#include "network/stream_socket.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <new>

namespace FileManagement {

namespace {

enum : uint64_t {
    kSiteTableFull = 0x0092150100000001ull,
    kSiteNoNotificationThread = 0x0092150100000002ull,
    kSiteHandlerFailed = 0x0092150100000003ull,
};

// The waits of a unicast lookup: two queries, each followed by at most this.
const uint32_t kLookupWaitMs = 500;
const int kLookupQueries = 2;
const uint32_t kRoundsPerScan = 2;
const uint32_t kRoundIntervalMs = 500;

thread_local const ComputerBrowserPrivateData* t_notifying = nullptr;

uint32_t ReadNetworkNumber(const char16_t* name, uint32_t defaultValue, uint32_t lowest, uint32_t highest)
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, Network::kNetworkSettingsKey, 0, name, value).IsFailure())
        return defaultValue;
    const uint32_t* number = boost::get<uint32_t>(&value);
    if (!number || *number < lowest || *number > highest)
        return defaultValue;
    return *number;
}

void RemoveAddress(Connectivity::ComputerIdentifierPrivateData& record, const Network::SocketAddress& address)
{
    auto& list = record.addresses;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Network::SocketAddress& a) {
                                  return Network::SocketAddress::Compare(a, address) == 0;
                              }),
               list.end());
}

}  // namespace

Common::CriticalSection& ComputerTableLock() { return Common::ModuleLock(); }

ComputerBrowserLimits LoadComputerBrowserLimits()
{
    ComputerBrowserLimits limits;
    limits.answerTimeoutMs = ReadNetworkNumber(u"BrowseAnswerTimeout", limits.answerTimeoutMs, 100, 600000);
    limits.maxComputers = ReadNetworkNumber(u"BrowseTableLimit", limits.maxComputers, 1, 0xFFFFFFFFu);
    return limits;
}

// ---------------------------------------------------------------------------------------
// Watcher lists

void ComputerBrowserWatchers::Insert(ComputerBrowserListNode* node, ComputerBrowserListNode* before)
{
    node->m_list = this;
    node->m_next = before;
    node->m_previous = before ? before->m_previous : m_tail;
    if (node->m_previous)
        node->m_previous->m_next = node;
    else
        m_head = node;
    if (before)
        before->m_previous = node;
    else
        m_tail = node;
}

void ComputerBrowserWatchers::Remove(ComputerBrowserListNode* node)
{
    ComputerBrowserWatchers* list = node->m_list;
    if (!list)
        return;
    if (node->m_previous)
        node->m_previous->m_next = node->m_next;
    else
        list->m_head = node->m_next;
    if (node->m_next)
        node->m_next->m_previous = node->m_previous;
    else
        list->m_tail = node->m_previous;
    node->m_next = node->m_previous = nullptr;
    node->m_list = nullptr;
}

void ComputerBrowserWatchers::PushFront(ComputerBrowser& browser) { Insert(&browser, m_head); }
void ComputerBrowserWatchers::PushBack(ComputerBrowser& browser) { Insert(&browser, nullptr); }

ComputerBrowser* ComputerBrowserWatchers::PopFront()
{
    ComputerBrowserListNode* node = m_head;
    if (!node)
        return nullptr;
    Remove(node);
    return static_cast<ComputerBrowser*>(node);
}

ComputerBrowser* ComputerBrowserWatchers::PopBack()
{
    ComputerBrowserListNode* node = m_tail;
    if (!node)
        return nullptr;
    Remove(node);
    return static_cast<ComputerBrowser*>(node);
}

void ComputerBrowserWatchers::Unlink(ComputerBrowser& browser) { Remove(&browser); }

bool ComputerBrowserWatchers::IsLinked(const ComputerBrowser& browser)
{
    return static_cast<const ComputerBrowserListNode&>(browser).m_list != nullptr;
}

// ---------------------------------------------------------------------------------------
// Record order

int ComputerBrowserPrivateData::RecordLess::Compare(const std::u16string& an, uint32_t a, const std::u16string& bn,
                                                    uint32_t b)
{
    int c = an.compare(bn);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool ComputerBrowserPrivateData::RecordLess::operator()(const ComputerDataPtr& a, const ComputerDataPtr& b) const
{
    return Compare(a->hostName, a->computerNumber, b->hostName, b->computerNumber) < 0;
}

bool ComputerBrowserPrivateData::RecordLess::operator()(const ComputerDataPtr& a, const Key& b) const
{
    return Compare(a->hostName, a->computerNumber, b.name, b.number) < 0;
}

bool ComputerBrowserPrivateData::RecordLess::operator()(const Key& a, const ComputerDataPtr& b) const
{
    return Compare(a.name, a.number, b->hostName, b->computerNumber) < 0;
}

// ---------------------------------------------------------------------------------------
// The browser data

ComputerBrowserPrivateData::ComputerBrowserPrivateData(const Network::ComputerBrowserConfig& settings,
                                                       const ComputerBrowserLimits& limits)
    // The address sockets are opened once the object is whole (OpenBrowseSockets): the
    // multiplexer thread starts with the first socket and calls this object's handlers.
    : BrowseServerBase(settings, false), m_limits(limits), m_query(WriteQueryDatagram(0))
{
}

ComputerBrowserPrivateData::ComputerBrowserPrivateData() : m_query(WriteQueryDatagram(0)) {}

ComputerBrowserPrivateData::Ptr ComputerBrowserPrivateData::Create(const Network::ComputerBrowserConfig& settings,
                                                                   const ComputerBrowserLimits& limits)
{
    Ptr data(new ComputerBrowserPrivateData(settings, limits));
    if (settings.ClientUDPPort == 0xFFFFFFFFu)
        return data;
    data->Stop();
    data->InitSockets(true);
    data->OpenBrowseSockets();
    data->Start();
    return data;
}

ComputerBrowserPrivateData::Ptr ComputerBrowserPrivateData::CreateWithoutSettings()
{
    return Ptr(new ComputerBrowserPrivateData());
}

void ComputerBrowserPrivateData::OpenBrowseSockets()
{
    const uint16_t port = static_cast<uint16_t>(ClientUDPPort);
    if (ClientUDPPort != 0 && ClientUDPPort < 0x10000 && OpenSocketV6(port))
        JoinGroupsV6();
    else
        OpenSocketV6(0);
    if (ClientUDPPort != 0 && ClientUDPPort < 0x10000 && OpenSocketV4(port))
        JoinGroupsV4();
    else
        OpenSocketV4(0);
}

ComputerBrowserPrivateData::~ComputerBrowserPrivateData()
{
    PauseForGood();
    ComputerSet computers;
    std::map<Network::SocketAddress, ComputerDataPtr, AddressLess> addresses;
    boost::shared_ptr<Notifier> notifier;
    std::unique_ptr<Common::Thread> thread;
    {
        Common::CriticalSectionGuard g(ComputerTableLock());
        for (const ComputerDataPtr& record : m_computers)
            record->owner.reset();
        computers.swap(m_computers);
        addresses.swap(m_addresses);
        m_waiters.clear();
        notifier.swap(m_notifier);
        thread = std::move(m_notificationThread);
    }
    // A run still there is the one this destructor may be running on: it ends by itself.
    if (notifier) {
        notifier->stop = true;
        notifier->wake.Set();
    }
    // The records go outside the lock: their sessions may wait for threads that take it.
}

void ComputerBrowserPrivateData::SetServiceFilter(uint16_t service)
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    m_query = WriteQueryDatagram(service);
}

void ComputerBrowserPrivateData::AdoptRecord(const ComputerDataPtr& record)
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    m_computers.insert(record);
    record->owner = weak_from_this();
}

ComputerDataPtr ComputerBrowserPrivateData::LookupComputer(const Network::SocketAddress& address)
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    auto it = m_addresses.find(address);
    return it == m_addresses.end() ? ComputerDataPtr() : it->second;
}

ComputerDataPtr ComputerBrowserPrivateData::FindComputer(Network::SocketAddress address, const char* hostName)
{
    if (address.IsEmpty())
        return ComputerDataPtr();
    if (ServerUDPPort != 0)
        return FindByUdp(address);
    return FindByProbe(address, hostName);
}

ComputerDataPtr ComputerBrowserPrivateData::FindByUdp(Network::SocketAddress address)
{
    address.SetPort(static_cast<uint16_t>(ServerUDPPort));
    boost::shared_ptr<Common::Event> event;
    {
        Common::CriticalSectionGuard g(ComputerTableLock());
        auto known = m_addresses.find(address);
        if (known != m_addresses.end())
            return known->second;
        Waiter& waiter = m_waiters[address];
        if (!waiter.event) {
            try {
                waiter.event = boost::make_shared<Common::Event>(true, false);
            } catch (const Common::Error&) {
                m_waiters.erase(address);
                return ComputerDataPtr();
            }
        }
        ++waiter.callers;
        event = waiter.event;
    }
    for (int i = 0; i < kLookupQueries; ++i) {
        // The sockets change only while the multiplexer is paused.
        Stop();
        {
            Common::CriticalSectionGuard g(ComputerTableLock());
            if (m_addresses.find(address) == m_addresses.end())
                SendDatagram(m_query.data(), m_query.size(), address);
        }
        Start();
        if (event->TimedWait(kLookupWaitMs))
            break;
    }
    Common::CriticalSectionGuard g(ComputerTableLock());
    auto waiter = m_waiters.find(address);
    if (waiter != m_waiters.end() && --waiter->second.callers == 0)
        m_waiters.erase(waiter);
    auto found = m_addresses.find(address);
    return found == m_addresses.end() ? ComputerDataPtr() : found->second;
}

ComputerDataPtr ComputerBrowserPrivateData::FindByProbe(Network::SocketAddress address, const char* hostName)
{
    if (address.GetPort() == 0)
        address.SetPort(static_cast<uint16_t>(ServerTCPPort));
    Network::TCPSocket tcp(address);
    if (!tcp.IsConnected())
        return ComputerDataPtr();
    std::unique_ptr<Network::StreamSocket> stream = Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
    if (!stream)
        return ComputerDataPtr();
    uint16_t filter;
    {
        Common::CriticalSectionGuard g(ComputerTableLock());
        filter = Common::GetU16(m_query.data() + 4);
    }
    std::vector<uint8_t> description;
    bool answered;
    {
        Connectivity::MessageConnection connection(std::move(stream), Connectivity::ConnectFrameLimit());
        // A peer that takes the connection and says nothing holds no caller for long.
        Connectivity::StreamDeadline deadline(m_limits.answerTimeoutMs);
        deadline.Watch(connection.Socket());
        answered = Connectivity::QueryComputer(connection, filter, description);
        deadline.Cancel();
    }
    if (answered)
        MergeAnswer(description.data(), description.size(), address, hostName);
    return LookupComputer(address);
}

bool ComputerBrowserPrivateData::MergeAnswer(const uint8_t* data, size_t size, const Network::SocketAddress& address,
                                             const char* hostName)
{
    const int family = address.Family();
    if (family != Network::kFamilyIPv4 && family != Network::kFamilyIPv6)
        return false;
    ComputerAnswer answer;
    if (!ReadAnswerDatagram(data, size, answer))
        return false;
    const std::u16string displayName = hostName ? Common::WidenAscii(hostName) : answer.name;
    Common::CriticalSectionGuard g(ComputerTableLock());
    const uint16_t filter = Common::GetU16(m_query.data() + 4);
    if (filter != 0 && !ListsService(answer, filter))
        return false;
    Merge(answer, address, displayName, true);
    return true;
}

void ComputerBrowserPrivateData::OnDatagram(SocketType&, const uint8_t* data, size_t size,
                                            const Network::SocketAddress& source)
{
    if (size < kAnswerHeaderSize)
        return;
    const int family = source.Family();
    if (family != Network::kFamilyIPv4 && family != Network::kFamilyIPv6)
        return;
    if (source.GetPort() != ServerUDPPort)
        return;
    ComputerAnswer answer;
    if (!ReadAnswerDatagram(data, size, answer))
        return;
    Common::CriticalSectionGuard g(ComputerTableLock());
    const uint16_t filter = Common::GetU16(m_query.data() + 4);
    if (filter != 0 && !ListsService(answer, filter))
        return;
    Merge(answer, source, answer.name, false);
}

ComputerDataPtr ComputerBrowserPrivateData::RecordFor(const ComputerAnswer& answer, const std::u16string& displayName)
{
    auto known = m_computers.find(RecordLess::Key{displayName, answer.identity});
    if (known != m_computers.end())
        return *known;
    if (m_computers.size() >= m_limits.maxComputers) {
        if (!m_limitLogged) {
            m_limitLogged = true;
            Common::Trace::LogError(
                Common::Trace::kWarning,
                Common::Error(kSiteTableFull, Network::ErrorCode::kGeneral,
                              u"The network browser keeps at most " +
                                  Common::WidenAscii(std::to_string(m_limits.maxComputers)) +
                                  u" computers (\"BrowseTableLimit\"): the computer \"" + displayName +
                                  u"\" and further new ones are not listed until the next scan."));
        }
        return ComputerDataPtr();
    }
    ComputerDataPtr record = boost::make_shared<Connectivity::ComputerIdentifierPrivateData>();
    record->owner = weak_from_this();
    record->options = options;
    record->serviceClass = optionText;
    record->hostName = displayName;
    record->reportedName = answer.name;
    record->computerNumber = answer.identity;
    m_computers.insert(record);
    return record;
}

void ComputerBrowserPrivateData::Merge(const ComputerAnswer& answer, const Network::SocketAddress& source,
                                       const std::u16string& displayName, bool probe)
{
    ComputerDataPtr record = RecordFor(answer, displayName);
    if (!record)
        return;
    bool append = true;
    auto mapped = m_addresses.find(source);
    if (mapped != m_addresses.end()) {
        if (mapped->second == record) {
            append = false;
            // An answer over TCP makes the address the one tried last, once.
            if (probe && !record->addresses.empty() &&
                Network::SocketAddress::Compare(record->addresses.back(), source) != 0) {
                RemoveAddress(*record, source);
                append = true;
            }
        } else {
            RemoveAddress(*mapped->second, source);
        }
        if (append)
            m_addresses.erase(mapped);
    }
    if (append) {
        Network::SocketAddress stored = source;
        stored.SetPort(answer.tcpPort);
        record->addresses.push_back(stored);
        m_addresses.emplace(stored, record);
        auto waiter = m_waiters.find(source);
        if (waiter != m_waiters.end() && waiter->second.event)
            waiter->second.event->Set();
    }
    record->peerMask = answer.attributes;
    record->services = ServiceTableOf(answer.services);
    if (answer.format == 1)
        std::copy(answer.extension, answer.extension + 3, record->extension);
    NotifyWatchers();
}

void ComputerBrowserPrivateData::Rescan()
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    m_scanRequested = true;
    m_limitLogged = false;
    m_addresses.clear();
    for (const ComputerDataPtr& record : m_computers)
        record->addresses.clear();
    m_roundsLeft = kRoundsPerScan;
    SetTimer(0);
    NotifyWatchers();
}

void ComputerBrowserPrivateData::OnTimer()
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    if (m_roundsLeft == 0)
        return;
    // No agent answers from port 0, and a datagram to port 0 is refused anyway.
    if (ServerUDPPort != 0)
        SendToGroups(m_query.data(), m_query.size(), static_cast<uint16_t>(ServerUDPPort));
    if (--m_roundsLeft > 0)
        SetTimer(kRoundIntervalMs);
}

void ComputerBrowserPrivateData::OnAddressListChange()
{
    BrowseServerBase::OnAddressListChange();
    OpenBrowseSockets();
    bool round = false;
    {
        Common::CriticalSectionGuard g(ComputerTableLock());
        if (m_scanRequested) {
            m_roundsLeft = kRoundsPerScan;
            round = true;
        }
    }
    if (round)
        OnTimer();
}

// ---------------------------------------------------------------------------------------
// Watchers

void ComputerBrowserPrivateData::ArmWatcher(ComputerBrowser& browser)
{
    if (!ComputerBrowserWatchers::IsLinked(browser))
        m_armed.PushFront(browser);
}

void ComputerBrowserPrivateData::DisarmWatcher(ComputerBrowser& browser)
{
    if (m_notified == &browser)
        m_notified = nullptr;
    ComputerBrowserWatchers::Unlink(browser);
}

void ComputerBrowserPrivateData::NotifyWatchers()
{
    if (m_armed.Empty())
        return;
    // The armed list has the latest first: those armed earlier are told earlier.
    while (ComputerBrowser* browser = m_armed.PopBack())
        m_pending.PushBack(*browser);
    if (m_notifier)
        m_notifier->wake.Set();
    else
        StartNotificationThread();
}

bool ComputerBrowserPrivateData::StartNotificationThread()
{
    boost::weak_ptr<ComputerBrowserPrivateData> self = weak_from_this();
    if (self.expired())
        return false;
    try {
        boost::shared_ptr<Notifier> notifier = boost::make_shared<Notifier>();
        std::unique_ptr<Common::Thread> thread(
            new Common::Thread([self, notifier] { NotificationThread(self, notifier); }));
        m_notifier = notifier;
        m_notificationThread = std::move(thread);
        return true;
    } catch (const Common::Error& e) {
        // The browsers stay queued: the next change tries again.
        Common::Error failure(kSiteNoNotificationThread, Network::ErrorCode::kGeneral,
                              "The network browser cannot start its notification thread.");
        failure.SetCause(e);
        Common::Trace::LogError(Common::Trace::kWarning, failure);
    } catch (const std::bad_alloc&) {
    }
    return false;
}

std::unique_ptr<Common::Thread> ComputerBrowserPrivateData::StopNotificationThread()
{
    if (m_notifier) {
        m_notifier->stop = true;
        m_notifier->wake.Set();
        m_notifier.reset();
    }
    return std::move(m_notificationThread);
}

bool ComputerBrowserPrivateData::NotificationThreadRunning() const
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    return m_notifier != nullptr;
}

bool ComputerBrowserPrivateData::OnNotificationThread() const { return t_notifying == this; }

uint32_t ComputerBrowserPrivateData::NotificationThread(const boost::weak_ptr<ComputerBrowserPrivateData>& data,
                                                        const boost::shared_ptr<Notifier>& notifier)
{
    // The run keeps the data while it lasts; it is stopped, and waited for, when the last
    // handler goes, so this is not the last reference unless a handler let go of that
    // browser on this thread.
    Ptr self = data.lock();
    if (!self)
        return 0;
    t_notifying = self.get();
    self->NotificationLoop(*notifier);
    t_notifying = nullptr;
    return 0;
}

void ComputerBrowserPrivateData::NotificationLoop(Notifier& notifier)
{
    Common::CriticalSection& lock = ComputerTableLock();
    lock.Enter();
    while (!notifier.stop) {
        ComputerBrowser* browser = m_pending.PopFront();
        if (!browser) {
            lock.Leave();
            notifier.wake.Wait();
            lock.Enter();
            continue;
        }
        boost::intrusive_ptr<i_dir::notification> handler = browser->m_handler;
        if (!handler)
            continue;
        std::unique_ptr<ComputerBrowserForNotification> told;
        try {
            told.reset(new ComputerBrowserForNotification(shared_from_this()));
        } catch (const std::bad_alloc&) {
            continue;
        }
        m_notified = browser;
        {
            std::lock_guard<std::mutex> g(m_callLock);
            m_calling = browser;
        }
        lock.Leave();
        try {
            handler->Notify(*told);
        } catch (const Common::Error& e) {
            Common::Error failure(kSiteHandlerFailed, Network::ErrorCode::kGeneral,
                                  "A change handler of the network browser failed.");
            failure.SetCause(e);
            Common::Trace::LogError(Common::Trace::kWarning, failure);
        } catch (...) {
        }
        handler.reset();
        lock.Enter();
        if (m_notified == browser)
            m_notified = nullptr;
        {
            std::lock_guard<std::mutex> g(m_callLock);
            m_calling = nullptr;
        }
        m_callDone.notify_all();
        told.reset();
    }
    lock.Leave();
}

void ComputerBrowserPrivateData::WaitForHandlerCall(const ComputerBrowser& browser)
{
    if (OnNotificationThread())
        return;
    std::unique_lock<std::mutex> g(m_callLock);
    m_callDone.wait(g, [&] { return m_calling != &browser; });
}

// ---------------------------------------------------------------------------------------
// ComputerBrowser: the handle and its lookups

ComputerBrowser::ComputerBrowser(const Network::ComputerBrowserConfig& settings)
    : ComputerBrowser(settings, LoadComputerBrowserLimits())
{
}

ComputerBrowser::ComputerBrowser(const Network::ComputerBrowserConfig& settings, const ComputerBrowserLimits& limits)
    : m_data(ComputerBrowserPrivateData::Create(settings, limits))
{
}

ComputerBrowser::ComputerBrowser(const ComputerBrowserPrivateData::Ptr& data) : m_data(data) {}

ComputerBrowser::ComputerBrowser(const ComputerBrowser& other)
    : file_object(), i_dir(), ComputerBrowserListNode(), Connectivity::ComputerBrowser(), m_data(other.m_data)
{
    m_error.error = other.GetErrorState();
}

ComputerBrowser::~ComputerBrowser() { RemoveChangeHandler(); }

std::unique_ptr<ComputerBrowser::ComputerIdentifier> ComputerBrowser::Identifier(const ComputerDataPtr& record)
{
    if (!record)
        return nullptr;
    return std::unique_ptr<ComputerIdentifier>(new ComputerIdentifier(record));
}

std::unique_ptr<ComputerBrowser::ComputerIdentifier> ComputerBrowser::FindComputerByAddress(
    const Network::SocketAddress& address)
{
    return Identifier(m_data->FindComputer(address, nullptr));
}

std::unique_ptr<ComputerBrowser::ComputerIdentifier> ComputerBrowser::FindComputerByName(const std::string& host,
                                                                                         uint32_t port)
{
    if (port > 0xFFFF)
        return nullptr;
    Network::SocketAddress address = Network::ResolveAddress(host);
    if (address.IsEmpty())
        return nullptr;
    if (port != 0)
        address.SetPort(static_cast<uint16_t>(port));
    return Identifier(m_data->FindComputer(address, host.c_str()));
}

std::unique_ptr<ComputerBrowser::ComputerIdentifier> ComputerBrowser::LookupComputerByAddress(
    const Network::SocketAddress& address)
{
    return Identifier(m_data->LookupComputer(address));
}

void ComputerBrowser::SetServiceFilter(uint16_t service) { m_data->SetServiceFilter(service); }

void ComputerBrowser::Rescan()
{
    // The multiplexer thread may be waiting for the table lock: it is paused first.
    const bool own = m_data->IsOwnThread();
    if (!own)
        m_data->Stop();
    m_data->Rescan();
    if (!own)
        m_data->Start();
}

std::unique_ptr<ComputerBrowser::ComputerIdentifier> ComputerBrowser::FindComputer(const std::string& host,
                                                                                   uint32_t port)
{
    return FindComputerByName(host, port);
}

std::unique_ptr<ComputerBrowser::ComputerIdentifier> ComputerBrowser::FindComputerByAddresses(
    const std::vector<Network::SocketAddress>& addresses)
{
    for (const Network::SocketAddress& address : addresses)
        if (std::unique_ptr<ComputerIdentifier> found = FindComputerByAddress(address))
            return found;
    return nullptr;
}

std::unique_ptr<i_dir> ComputerBrowser::OpenComputer(const ComputerIdentifier& computer)
{
    return OpenDirById(&computer);
}

// ---------------------------------------------------------------------------------------
// Change handlers

void ComputerBrowser::SetChangeHandler(notification* handler)
{
    if (!handler) {
        RemoveChangeHandler();
        Succeed();
        return;
    }
    boost::intrusive_ptr<notification> previous;
    {
        Common::CriticalSectionGuard g(ComputerTableLock());
        if (!m_handler)
            ++m_data->m_handlers;
        previous.swap(m_handler);
        m_handler = handler;
        m_data->ArmWatcher(*this);
    }
    Succeed();
}

void ComputerBrowser::RemoveChangeHandler()
{
    boost::intrusive_ptr<notification> previous;
    std::unique_ptr<Common::Thread> thread;
    {
        Common::CriticalSectionGuard g(ComputerTableLock());
        if (!m_handler)
            return;
        previous.swap(m_handler);
        m_data->DisarmWatcher(*this);
        if (--m_data->m_handlers == 0)
            thread = m_data->StopNotificationThread();
    }
    if (m_data->OnNotificationThread())
        return;
    if (thread)
        thread->TimedWait(Common::kInfinite);
    else
        m_data->WaitForHandlerCall(*this);
}

void ComputerBrowser::RearmChangeNotification()
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    if (m_handler)
        m_data->ArmWatcher(*this);
}

void ComputerBrowserForNotification::RearmChangeNotification()
{
    Common::CriticalSectionGuard g(ComputerTableLock());
    ComputerBrowser* told = Data()->m_notified;
    if (told && told->m_handler)
        Data()->ArmWatcher(*told);
}

}  // namespace FileManagement
