#pragma once
// Test support: a connector whose every connection is a socket pair whose far end serves
// the real stubs of the service manager (221, its schema listing what the test serves) and
// of the service-calls component (198, naming a fixed user), and the stubs that the test
// adds, so that an access point over it calls real stubs over a real socket in the test
// process. It can be told to refuse new connections, as a service that is gone. Tests only.
#include "binding/binding_error.h"
#include "binding/connector.h"
#include "binding/service_calls_manager.h"
#include "binding/service_manager.h"
#include "binding/testing/interface_info.h"
#include "binding/testing/served_conversation.h"

#include <memory>
#include <mutex>
#include <vector>

namespace BindingTesting {

class ServedSchema : public ServiceManagement::ServiceManager {
public:
    Common::Error GetServiceSchema(std::vector<ServiceManagement::InterfaceInfo>& schema) const override
    {
        schema = served;
        return Common::Error();
    }
    std::vector<ServiceManagement::InterfaceInfo> served = {Info(221, 2, 1, 0)};
};

class ServedCaller : public Core::ServiceCallsManager {
public:
    Common::Error GetConnectedUserInfo(Core::User& info) override
    {
        info.Name = u"alice@here";
        info.UID = u"S-1-22-1-4242";
        return Common::Error();
    }
};

// A new connection in `connection` whose far end, returned, is a conversation served by
// `server` over a socket pair.
inline std::unique_ptr<Communication::Conversation> ServePair(Common::Error& result,
                                                              Communication::ConversationHandler* server,
                                                              std::unique_ptr<Connectivity::Connection>& connection)
{
    std::unique_ptr<Network::StreamSocket> a, b;
    ConnectivityTest::SocketPair(a, b);
    std::unique_ptr<Connectivity::Connection> servingEnd;
    uint64_t session = 1;
    Connectivity::CreateServerStreamSocketConnection(result, std::move(a), Connectivity::ConnectionInfo(), &session,
                                                     servingEnd);
    std::unique_ptr<Communication::Conversation> serving =
        Communication::CreateConversation(std::move(servingEnd), server, nullptr, 0);
    Connectivity::CreateClientStreamSocketConnection(result, std::move(b), ConnectivityTest::ClientPresentation(),
                                                     connection);
    return serving;
}

class ServedConnector : public Binding::Connector {
public:
    ServedConnector()
    {
        server.Add(221, &schemaStub);
        server.Add(198, &callerStub);
    }
    ~ServedConnector() override
    {
        for (auto& c : m_serving)
            c->SetHandler(nullptr);
        m_serving.clear();
    }

    // Serves the component through the stub (not owned) and lists it in the schema;
    // before the access point connects.
    void Serve(uint32_t id, uint32_t version, Core::ComponentStub* stub)
    {
        schema.served.push_back(Info(id, version, 1, 0));
        server.Add(id, stub);
    }
    // Every later connect fails (with the interrupted connector's error) while set.
    void Refuse(bool refuse)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_refusing = refuse;
    }
    int Connects()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_connects;
    }

    void Connect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                 Binding::CredentialsProvider*, Network::CheckCertificateCallback*) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_connects;
        if (m_refusing) {
            result = Common::Error(1, Binding::ErrorCode::kConnectorInterrupted);
            return;
        }
        m_serving.push_back(ServePair(result, &server, connection));
    }
    void GetAddress(Binding::ConnectorAddress& address) override
    {
        address.local = 1;
        address.name = u"target";
        address.version = 2;
    }
    // The access point's end (or the loss of its connection) does not stop the test's peer.
    void Interrupt() override {}
    bool HasNoCredentials() override { return true; }
    void SetCredentials(const std::u16string&, const std::u16string&) override {}

    StubServer server;
    ServedSchema schema;
    ServedCaller caller;
    ServiceManagement::ServiceManagerComponentStub schemaStub{&schema};
    Core::ServiceCallsManagerComponentStub callerStub{&caller};

private:
    std::mutex m_lock;
    bool m_refusing = false;
    int m_connects = 0;
    std::vector<std::unique_ptr<Communication::Conversation>> m_serving;
};

}  // namespace BindingTesting
