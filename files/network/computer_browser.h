#pragma once
// The network computer browser: it finds the agents of the local networks, keeps a table
// of them and hands out the identifiers through which the connection layer reaches them.
//
// Discovery (docs/formats.md, "Network browsing datagrams"). Each browser listens on the
// client UDP port ("ClientUDPPort"; 0 an ephemeral port without joining the multicast
// groups, 0xFFFFFFFF no sockets at all) and takes the answers that agents send from their
// server UDP port ("ServerUDPPort"). A scan (Rescan) sends the query to the multicast
// groups in two rounds 500 ms apart, and two more after every change of the local
// addresses. One computer is asked by a unicast query (two at most, each followed by a
// wait of up to 500 ms), or, when "ServerUDPPort" is 0 (UDP browsing off, the default), by
// the TCP probe: the computer query of the connect-time exchange, sent to the agent's port
// ("ServerTCPPort" when the address carries port 0), whose answer must come within
// "BrowseAnswerTimeout". With "ServerUDPPort" 0 a scan sends nothing: no answer could come
// from port 0.
//
// The table. Every answer taken becomes or refreshes one computer record
// (Connectivity::ComputerIdentifierPrivateData): records are told apart by display name
// (compared as UTF-16 code units) and identity number, and hold the addresses they were
// last seen at, each with the agent's TCP port; an address claimed by another record moves
// to it. Records stay in the table while the browser lives, without addresses after a
// scan until they answer again; at most "BrowseTableLimit" of them (a new name beyond the
// limit is dropped, and logged once per scan).
//
// Sharing. Copies of a ComputerBrowser, the computer directories and the iterators over
// computers (files/network/computer_directories.h) share one ComputerBrowserPrivateData;
// the last of them destroys it, and the records it held then have no owner.
//
// Watchers. A change handler set on a browser directory (i_dir::SetChangeHandler) is
// called once, on the browser's notification thread, after the table changes; it asks for
// the next change with RearmChangeNotification. The thread runs while handlers are
// registered.
//
// Threads and locks. ComputerTableLock (the lock of the connection layer's records too)
// guards every browser's data and every record; no handler is called while it is held,
// and nothing waits for the multiplexer thread while holding it. Datagrams, address
// changes and scan rounds run on the browser's multiplexer thread; lookups on the caller's.
// None of the operations throws: what cannot be done gives null or is dropped.
#include "common/event.h"
#include "common/sync.h"
#include "common/thread.h"
#include "connectivity/computer_browser.h"
#include "connectivity/computer_identifier.h"
#include "files/network/browse_datagrams.h"
#include "fs/i_dir.h"
#include "network/browse_server_base.h"
#include "network/network_settings.h"
#include "network/socket_address.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace FileManagement {

typedef Connectivity::ComputerDataPtr ComputerDataPtr;

// The one lock of the computer table, shared with the connection layer's records.
Common::CriticalSection& ComputerTableLock();

// Bounds of a browser, read from HKLM "SOFTWARE\Vornite\Network":
//   "BrowseAnswerTimeout"  milliseconds the TCP probe waits for the answer once connected
//                          (default 5000; 100 to 600000)
//   "BrowseTableLimit"     the most computers one browser keeps (default 4096; at least 1)
// A value out of range keeps the default.
struct ComputerBrowserLimits {
    uint32_t answerTimeoutMs = 5000;
    uint32_t maxComputers = 4096;
};
ComputerBrowserLimits LoadComputerBrowserLimits();

class ComputerBrowser;
class ComputerBrowserWatchers;

// The place of a browser in a watcher list of its data; unlinked when it is in none.
class ComputerBrowserListNode {
public:
    ComputerBrowserListNode() = default;
    // A copy is in no list.
    ComputerBrowserListNode(const ComputerBrowserListNode&) {}
    ComputerBrowserListNode& operator=(const ComputerBrowserListNode&) = delete;

private:
    friend class ComputerBrowserWatchers;
    ComputerBrowserListNode* m_next = nullptr;
    ComputerBrowserListNode* m_previous = nullptr;
    ComputerBrowserWatchers* m_list = nullptr;
};

// A list of browsers waiting for a change, or waiting to be told of one.
class ComputerBrowserWatchers {
public:
    ComputerBrowserWatchers() = default;
    ComputerBrowserWatchers(const ComputerBrowserWatchers&) = delete;
    ComputerBrowserWatchers& operator=(const ComputerBrowserWatchers&) = delete;

    bool Empty() const { return m_head == nullptr; }
    void PushFront(ComputerBrowser& browser);
    void PushBack(ComputerBrowser& browser);
    // Null when empty.
    ComputerBrowser* PopFront();
    ComputerBrowser* PopBack();
    // The browser's node leaves whichever list holds it.
    static void Unlink(ComputerBrowser& browser);
    static bool IsLinked(const ComputerBrowser& browser);

private:
    void Insert(ComputerBrowserListNode* node, ComputerBrowserListNode* before);
    static void Remove(ComputerBrowserListNode* node);

    ComputerBrowserListNode* m_head = nullptr;
    ComputerBrowserListNode* m_tail = nullptr;
};

// The data that the browsers, directories and iterators of one browser share.
class ComputerBrowserPrivateData final : public Network::BrowseServerBase,
                                         public Connectivity::ComputerRecordOwner,
                                         public boost::enable_shared_from_this<ComputerBrowserPrivateData> {
public:
    typedef boost::shared_ptr<ComputerBrowserPrivateData> Ptr;

    // Records ordered by display name, then identity number.
    struct RecordLess {
        typedef void is_transparent;
        struct Key {
            const std::u16string& name;
            uint32_t number;
        };
        static int Compare(const std::u16string& an, uint32_t a, const std::u16string& bn, uint32_t b);
        bool operator()(const ComputerDataPtr& a, const ComputerDataPtr& b) const;
        bool operator()(const ComputerDataPtr& a, const Key& b) const;
        bool operator()(const Key& a, const ComputerDataPtr& b) const;
    };
    typedef std::set<ComputerDataPtr, RecordLess> ComputerSet;
    // Addresses compared without their ports.
    struct AddressLess {
        bool operator()(const Network::SocketAddress& a, const Network::SocketAddress& b) const
        {
            return Network::SocketAddress::Compare(a, b) < 0;
        }
    };

    // A browser of the settings, its sockets open as "ClientUDPPort" says.
    static Ptr Create(const Network::ComputerBrowserConfig& settings, const ComputerBrowserLimits& limits);
    // A data without settings and without sockets: the home of a record of no browser.
    static Ptr CreateWithoutSettings();
    ~ComputerBrowserPrivateData() override;

    // The computer at the address, asked when not known yet (see the header's comment); the
    // host name, when given, becomes the display name of a computer found by the TCP probe.
    ComputerDataPtr FindComputer(Network::SocketAddress address, const char* hostName);
    // The computer last seen at the address, without asking.
    ComputerDataPtr LookupComputer(const Network::SocketAddress& address);
    // Takes the answer of the TCP probe to `address`; false when it is not taken.
    bool MergeAnswer(const uint8_t* data, size_t size, const Network::SocketAddress& address, const char* hostName);
    // Forgets every address and asks the networks again. The caller pauses the multiplexer
    // when not on its thread (ComputerBrowser::Rescan does).
    void Rescan();
    // Only answers that list the service are taken (0: every answer).
    void SetServiceFilter(uint16_t service);

    void OnDatagram(SocketType& socket, const uint8_t* data, size_t size,
                    const Network::SocketAddress& source) override;
    void OnAddressListChange() override;

    // Under ComputerTableLock.
    const ComputerSet& Computers() const { return m_computers; }
    // Takes a record of no browser into the table and becomes its owner.
    void AdoptRecord(const ComputerDataPtr& record);
    // Watchers, under ComputerTableLock.
    void ArmWatcher(ComputerBrowser& browser);
    void DisarmWatcher(ComputerBrowser& browser);
    void NotifyWatchers();
    // Whether a notification thread runs now (for tests).
    bool NotificationThreadRunning() const;

protected:
    // A scan round.
    void OnTimer() override;

private:
    friend class ComputerBrowser;
    friend class ComputerBrowserForNotification;

    struct Waiter {
        uint32_t callers = 0;
        boost::shared_ptr<Common::Event> event;  // manual-reset, set by the answer
    };
    // One run of the notification thread; a stopped run ends on its own.
    struct Notifier {
        Notifier() : wake(false, false) {}
        Common::Event wake;
        bool stop = false;  // under ComputerTableLock
    };

    ComputerBrowserPrivateData(const Network::ComputerBrowserConfig& settings, const ComputerBrowserLimits& limits);
    ComputerBrowserPrivateData();

    // Opens the UDP sockets of both families on "ClientUDPPort", joined to the groups, or
    // on an ephemeral port without joining.
    void OpenBrowseSockets();
    ComputerDataPtr FindByUdp(Network::SocketAddress address);
    ComputerDataPtr FindByProbe(Network::SocketAddress address, const char* hostName);
    // Under ComputerTableLock: the merge of an answer that passed the tests.
    void Merge(const ComputerAnswer& answer, const Network::SocketAddress& source, const std::u16string& displayName,
               bool probe);
    ComputerDataPtr RecordFor(const ComputerAnswer& answer, const std::u16string& displayName);

    // The notification thread.
    bool StartNotificationThread();
    // Under ComputerTableLock: marks the run stopped and hands over its thread, which the
    // caller waits for after leaving the lock (unless it is that thread).
    std::unique_ptr<Common::Thread> StopNotificationThread();
    static uint32_t NotificationThread(const boost::weak_ptr<ComputerBrowserPrivateData>& data,
                                       const boost::shared_ptr<Notifier>& notifier);
    void NotificationLoop(Notifier& notifier);
    bool OnNotificationThread() const;
    // Waits until no handler call of `browser` is under way (not on the notification thread).
    void WaitForHandlerCall(const ComputerBrowser& browser);

    ComputerBrowserLimits m_limits;
    ComputerSet m_computers;
    std::map<Network::SocketAddress, ComputerDataPtr, AddressLess> m_addresses;
    std::map<Network::SocketAddress, Waiter, AddressLess> m_waiters;
    uint32_t m_roundsLeft = 0;
    bool m_scanRequested = false;
    bool m_limitLogged = false;
    std::vector<uint8_t> m_query;

    uint32_t m_handlers = 0;
    ComputerBrowserWatchers m_armed;
    ComputerBrowserWatchers m_pending;
    ComputerBrowser* m_notified = nullptr;
    boost::shared_ptr<Notifier> m_notifier;
    std::unique_ptr<Common::Thread> m_notificationThread;

    // The browser whose handler is being called; its own lock, so that a caller can wait
    // for the call's end without the table lock.
    mutable std::mutex m_callLock;
    std::condition_variable m_callDone;
    const ComputerBrowser* m_calling = nullptr;
};

// The root of the computer tree and the handle on a browser. Its i_dir operations are
// those of files/network/computer_directories.h.
class ComputerBrowser : public i_dir, public ComputerBrowserListNode, public Connectivity::ComputerBrowser {
public:
    typedef Connectivity::ComputerIdentifier ComputerIdentifier;

    // A new browser of the settings (with the bounds of the registry, or those given).
    explicit ComputerBrowser(const Network::ComputerBrowserConfig& settings);
    ComputerBrowser(const Network::ComputerBrowserConfig& settings, const ComputerBrowserLimits& limits);
    // Another handle on the data.
    explicit ComputerBrowser(const ComputerBrowserPrivateData::Ptr& data);
    // Shares the data and copies the pending error; not the change handler.
    ComputerBrowser(const ComputerBrowser& other);
    ComputerBrowser& operator=(const ComputerBrowser&) = delete;
    // Removes the change handler, then lets go of the data.
    ~ComputerBrowser() override;

    // --- finding computers: a new identifier, or null ---
    std::unique_ptr<ComputerIdentifier> FindComputerByAddress(const Network::SocketAddress& address);
    // The host name resolved (any family), the port put in when not 0.
    std::unique_ptr<ComputerIdentifier> FindComputerByName(const std::string& host, uint32_t port);
    std::unique_ptr<ComputerIdentifier> LookupComputerByAddress(const Network::SocketAddress& address);
    void SetServiceFilter(uint16_t service);
    void Rescan();

    // --- the connection layer's browser ---
    std::unique_ptr<ComputerIdentifier> FindComputer(const std::string& host, uint32_t port) override;
    // The first address that gives a computer.
    std::unique_ptr<ComputerIdentifier> FindComputerByAddresses(
        const std::vector<Network::SocketAddress>& addresses) override;
    // The directory of the computer (ComputerSubdir), or null.
    std::unique_ptr<i_dir> OpenComputer(const ComputerIdentifier& computer) override;

    // Hands the computer to the open-computer hook (fs/file_system.h) with a directory on
    // it and the record's user name. 0x30437 without a hook, 0x30436 when the hook says
    // no. A record of no browser is given a home for the call, and has none afterwards.
    static Common::Error OpenComputer(const ComputerDataPtr& record);

    // --- i_dir ---
    dir_ptr OpenDirById(const file_identifier* id) override;
    dir_ptr OpenDirAt(const iterator* entry) override;
    dir_ptr OpenDir(const std::u16string& path) override;
    dir_ptr OpenContainingDir(const char16_t*& path) override;
    iterator_ptr StatById(const file_identifier* id) override;
    iterator_ptr Stat(const std::u16string& name) override;
    iterator_ptr List() override;
    iterator_ptr Self() override;
    int Relation(const i_dir& other) override;
    int CompareIds(const file_identifier* a, const file_identifier* b) override;
    void SetChangeHandler(notification* handler) override;
    void RearmChangeNotification() override;

    const ComputerBrowserPrivateData::Ptr& Data() const { return m_data; }

private:
    friend class ComputerBrowserPrivateData;
    friend class ComputerBrowserForNotification;

    // The handler goes (the notification thread stops with the last one).
    void RemoveChangeHandler();
    std::unique_ptr<ComputerIdentifier> Identifier(const ComputerDataPtr& record);

    ComputerBrowserPrivateData::Ptr m_data;
    boost::intrusive_ptr<notification> m_handler;
};

// The directory that the notification thread hands to a change handler: its
// RearmChangeNotification asks the next change for the browser being told, and it takes
// no handler of its own.
class ComputerBrowserForNotification : public ComputerBrowser {
public:
    explicit ComputerBrowserForNotification(const ComputerBrowserPrivateData::Ptr& data) : ComputerBrowser(data) {}
    void SetChangeHandler(notification*) override {}
    void RearmChangeNotification() override;
};

}  // namespace FileManagement
