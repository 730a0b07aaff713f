#pragma once
// Core::ServerDispatcher: the server side of every remote call. It owns the conversation
// server on the service's pipes, receives each new conversation and each session event,
// keeps one conversation record per conversation (core/dispatch/conversation_info.h) and
// the component stubs by number, serves components 198 and 221 itself, destroys finished
// records on a release thread of its own, and at the end cancels every running worker.
//
// Lifecycle: constructed → StartServer → running → StopServer → stopping → StopWorkers →
// destroyed. The stubs are registered before the start and only read afterwards, without a
// lock. Conversations that arrive while it stops are served by the dispatcher's own
// conversation handler, which logs each event ("ConversationHandler::OnRequest on service
// stop." and the like, level 1) and answers nothing. Destruction waits until every
// conversation has gone and every record has been destroyed on the release thread; a
// conversation still open a while after the stop (30 s) is closed by the dispatcher.
//
// With the resource setting "workers_impersonate" = "1" every method that asks for it runs
// under the caller's token, and the process token is the substitution token of the thread
// that made the dispatcher.
#include "binding/service_manager.h"
#include "common/event.h"
#include "common/guid.h"
#include "common/sync.h"
#include "common/thread.h"
#include "connectivity/communication/server_handler.h"
#include "core/dispatch/call_bounds.h"
#include "core/dispatch/worker.h"
#include "core/progress/progress_queue.h"
#include "core/service/server_dispatcher_base.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Core {

// The network server that the dispatcher starts and stops.
class NetworkServer {
public:
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual ~NetworkServer() = default;
};

// Makes the server that hands its conversations to `handler`, on the two pipes (an empty
// local pipe name: none). Failures are thrown.
typedef boost::function<std::unique_ptr<NetworkServer>(Communication::ServerHandler& handler, const std::string& pipe,
                                                       const std::string& localPipe)>
    NetworkServerMaker;

// The network server of the service, unless a test gives its own.
NetworkServerMaker DefaultNetworkServerMaker();

// A substitute logon session of one client session: the token that the create hook gave
// (0 for none), released by the release hook when the session goes.
struct SubstLogonSession {
    uint64_t handle = 0;
};

struct ServerDispatcherOptions {
    // Empty: DefaultNetworkServerMaker().
    NetworkServerMaker makeServer;
    // Null: GetWorkerManager().
    WorkerManager* workers = nullptr;
    // How long a request waits for its conversation to open; 0: the setting
    // "ConversationOpenTimeout" (seconds) under kDispatcherSettingsKey, 30 unless set.
    uint32_t openTimeoutMs = 0;
    // How long destruction waits for the conversations to go before it closes them; 0:
    // the same setting.
    uint32_t drainTimeoutMs = 0;
    // The bounds of calls in flight; null: ReadCallLimits().
    const CallLimits* callLimits = nullptr;
};

// "SOFTWARE\Vornite\Service" (HKEY_LOCAL_MACHINE).
extern const char16_t kDispatcherSettingsKey[];

// "ConversationOpenTimeout" under kDispatcherSettingsKey in milliseconds: seconds, 30 unless
// set, 1 to 86400.
uint32_t ConversationOpenTimeoutMs();

class ServerDispatcher : public ServerDispatcherBase,
                         public Communication::ServerHandler,
                         public Communication::ConversationHandler {
public:
    class ConversationInfo;
    class LocalServiceManager;
    class LocalServiceManagerStub;

    // What a conversation record is told when its client's session ends.
    class SessionStatusListener {
    public:
        virtual void OnSessionClosed() = 0;
        virtual ~SessionStatusListener() = default;
    };

    ServerDispatcher(const std::string& pipeName, const std::string& localPipeName,
                     const ServerDispatcherOptions& options = ServerDispatcherOptions());
    ~ServerDispatcher() override;
    ServerDispatcher(const ServerDispatcher&) = delete;
    ServerDispatcher& operator=(const ServerDispatcher&) = delete;

    // The factory that the module installs.
    static std::unique_ptr<ServerDispatcherBase> Make(const std::string& pipeName, const std::string& localPipeName);

    // ServerDispatcherBase
    void RegisterStub(Common::Error& result, std::unique_ptr<ComponentStub>& stub) override;
    void StartServer() override;
    void StopServer() override;
    // Cancels every worker and waits up to 5000 ms for each to finish.
    void StopWorkers() override;

    // Communication::ServerHandler
    Communication::ConversationHandler* CreateConversationHandler(const Common::GUID* id) override;
    void OnConversation(std::unique_ptr<Communication::Conversation> conversation,
                        const Connectivity::ConnectionInfo& info) override;
    void OnSessionOpened(uint64_t sessionId) override;
    void OnSessionClosed(uint64_t sessionId) override;

    // Communication::ConversationHandler: the conversations that arrive while stopping.
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t* value) override;
    void OnCancel(const Common::GUID* id) override;
    void OnCancelRequest(const Common::GUID* id, const uint64_t* number, const uint64_t* cancelled) override;
    void OnCancelComplete(const Common::GUID* id) override;
    void OnError(const Common::Error& error) override;

    // For the conversation records.
    void RemoveConversation(const Common::GUID& id);
    void AddSessionListener(uint64_t sessionId, SessionStatusListener* listener);
    void RemoveSessionListener(uint64_t sessionId, SessionStatusListener* listener);
    boost::shared_ptr<SubstLogonSession> FindSession(uint64_t sessionId);
    ComponentStub* FindStub(uint32_t component) const;
    const boost::shared_ptr<LocalServiceManagerStub>& ServiceManagerStub() const { return m_serviceManagerStub; }
    bool WorkersImpersonate() const { return m_workersImpersonate; }
    WorkerManager& Workers() const { return *m_workers; }
    uint32_t OpenTimeoutMs() const { return m_openTimeoutMs; }
    // The calls in flight, per session and per local user.
    CallBounds& CallsInFlight() const { return *m_callBounds; }
    // The queue that sends the progress of the requests served back to their callers.
    const boost::shared_ptr<ProgressQueue>& ProgressReports() const { return m_progressQueue; }
    std::atomic<int32_t>& LiveRecords() { return m_liveRecords; }

    // The number of conversation records alive (for tests).
    int32_t LiveRecordCount() const { return m_liveRecords.load(); }
    // The ended records of every dispatcher of the process that wait for their release now,
    // and the most that waited at once since the process began (figures for load tests).
    static size_t QueuedReleases();
    static size_t MostQueuedReleases();

private:
    struct ReleaseDeleter;
    void QueueRelease(ConversationInfo* record);
    static uint32_t ReleaseMain(void* dispatcher);
    void ReleaseLoop();
    // Releases queued records until the queue is empty.
    void ReleaseQueued();
    // A release thread more when the queue has grown long for those there are. Under
    // m_releaseLock.
    void HelpReleaseLocked();
    void StartReleaseThread();
    // Closes and removes the conversations still there.
    void CloseRemainingConversations();

    NetworkServerMaker m_makeServer;
    WorkerManager* m_workers;
    std::unique_ptr<NetworkServer> m_server;
    std::map<Common::GUID, boost::shared_ptr<ConversationInfo>, Common::GuidLessOrder> m_conversations;
    Common::CriticalSection m_stateLock;
    std::atomic<int32_t> m_liveRecords{0};
    bool m_running = false;
    bool m_stopping = false;
    Common::Event m_drained{true, true};
    std::map<uint32_t, boost::shared_ptr<ComponentStub>> m_stubs;
    std::string m_pipeName;
    std::string m_localPipeName;
    std::unique_ptr<Common::Thread> m_releaseThread;
    std::deque<boost::shared_ptr<ConversationInfo>> m_releaseQueue;
    Common::CriticalSection m_releaseLock;
    Common::Event m_releaseEvent{false, false};
    std::atomic<bool> m_releaseKeepGoing{true};
    // The release threads that help the first one while the queue is long; the destructor
    // waits for them.
    std::mutex m_helpersLock;
    std::condition_variable m_helpersEnded;
    uint32_t m_releaseHelpers = 0;
    bool m_workersImpersonate = false;
    uint64_t m_substitutionToken = 0;
    Common::CriticalSection m_listenersLock;
    std::multimap<uint64_t, SessionStatusListener*> m_listeners;
    Common::CriticalSection m_sessionsLock;
    std::map<uint64_t, boost::shared_ptr<SubstLogonSession>> m_sessions;
    boost::shared_ptr<LocalServiceManagerStub> m_serviceManagerStub;
    uint32_t m_openTimeoutMs;
    uint32_t m_drainTimeoutMs;
    boost::shared_ptr<ProgressQueue> m_progressQueue;
    boost::shared_ptr<CallBounds> m_callBounds;
};

// The in-process component 221: the schema of every component the dispatcher serves (the
// registered stubs, and 198 and 221 themselves), in ascending number, built on the first
// call that finds any and returned as a copy afterwards.
class ServerDispatcher::LocalServiceManager : public ServiceManagement::ServiceManager {
public:
    explicit LocalServiceManager(const std::map<uint32_t, boost::shared_ptr<ComponentStub>>* stubs) : m_stubs(stubs) {}
    Common::Error GetServiceSchema(std::vector<ServiceManagement::InterfaceInfo>& schema) const override;

private:
    const std::map<uint32_t, boost::shared_ptr<ComponentStub>>* m_stubs;
    mutable Common::CriticalSection m_lock;
    mutable std::vector<ServiceManagement::InterfaceInfo> m_schema;
    mutable std::atomic<bool> m_built{false};
};

class ServerDispatcher::LocalServiceManagerStub : public ServiceManagement::ServiceManagerComponentStub {
public:
    explicit LocalServiceManagerStub(const std::map<uint32_t, boost::shared_ptr<ComponentStub>>* stubs)
        : ServiceManagerComponentStub(&m_manager), m_manager(stubs)
    {
    }

private:
    LocalServiceManager m_manager;
};

}  // namespace Core
