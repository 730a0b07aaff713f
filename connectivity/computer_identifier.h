#pragma once
// A remote computer as the connection layer knows it: `ComputerIdentifierPrivateData`, the
// record that the network browser fills (addresses, what the computer offers, its names,
// the credentials to use, the encryption options) and that every connection to the
// computer shares; and `ComputerIdentifier`, a handle on it that is an entry of the
// browsable file tree and the computer's connector.
//
// Session groups. Requests with the same credentials and the same sharing group of a
// service share one multiplexed Network::Session: the first one connects and makes the
// session, later ones open channels on it, and the group forgets the session when its last
// channel closes, so that the next request connects again. Groups are keyed by the
// credentials key (CredentialsKey).
//
// Locking: Common::ModuleLock() guards the record's tables, addresses, names, credentials
// and session-group maps; read or change them under it. Each session group element has a
// re-entrant lock of its own, which the connector holds while it connects for the group.
#include "common/error.h"
#include "common/file_object.h"
#include "common/sync.h"
#include "fs/i_dir.h"
#include "network/network_settings.h"
#include "network/session.h"
#include "network/socket_address.h"
#include "network/ssl/certificate.h"
#include "network/ssl/certificate_check.h"
#include "network/ssl/client_auth.h"
#include "network/stream_socket.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Connectivity {

// One service a caller asks for, with the versions it accepts.
struct ServiceTriple {
    uint16_t service = 0;
    uint16_t lowest = 0;
    uint16_t highest = 0;
};

// One service of a computer's table.
struct ServiceEntry {
    uint16_t lowest = 0;
    uint16_t highest = 0;
    // 0: connections to the service are never shared.
    uint16_t sharingGroup = 0;
};

// Service ids with bit 15 set are reached without authentication.
const uint16_t kServiceWithoutAuthentication = 0x8000;

// Connect modes of ComputerIdentifierPrivateData::Connect.
enum ConnectMode : uint32_t {
    kConnectCheck = 0,  // only the service table is consulted; no traffic
    kConnectProbe = 1,  // connect, negotiate, authenticate, then close
    kConnectOpen = 2,   // hand out a stream
};

// The name of the credentials used to connect (docs/formats.md, "Credentials key"): the
// MD5 of the user name (UTF-16LE), 0x0D when the user name is not empty, and the password
// (UTF-16LE); with both empty, of the SID text of the calling thread's user. Each digest
// byte is written as "%#x" ("0x5", and "0" for a zero byte). Throws 0x30002 when the SID
// text cannot be had or is empty.
std::u16string CredentialsKey(const std::u16string& userName, const std::u16string& password);

struct ConnectTarget;

// The table of a network browser that holds computer records (files/network); opaque here.
class ComputerRecordOwner {
public:
    virtual ~ComputerRecordOwner() = default;
};

class ComputerIdentifierPrivateData : public boost::enable_shared_from_this<ComputerIdentifierPrivateData> {
public:
    // Shares one session among the requests of a group (see the header's comment).
    class SessionGroupElement : public Network::Session::OnEmptyCallback,
                                public boost::enable_shared_from_this<SessionGroupElement> {
    public:
        SessionGroupElement() = default;
        ~SessionGroupElement() override;

        boost::shared_ptr<Network::Session> GetSession();
        // Makes `session` current (the element becomes its on-empty callback); the sessions
        // held before are released.
        void AttachSession(const boost::shared_ptr<Network::Session>& session);
        // The last channel closed: the group connects again next time.
        void OnEmpty() override;
        // Forgets a current session that has ended (its peer or transport closed it).
        void DropClosedSession();

        // Held by the connector while it looks for a session and connects.
        Common::CriticalSection& Lock() { return m_lock; }

    private:
        Common::CriticalSection m_lock;
        boost::shared_ptr<Network::Session> m_current;
        boost::shared_ptr<Network::Session> m_previous;
    };
    typedef boost::shared_ptr<SessionGroupElement> ElementPtr;

    ComputerIdentifierPrivateData();
    ~ComputerIdentifierPrivateData();
    ComputerIdentifierPrivateData(const ComputerIdentifierPrivateData&) = delete;
    ComputerIdentifierPrivateData& operator=(const ComputerIdentifierPrivateData&) = delete;

    // --- what the network browser fills ---
    // The browser table that holds the record; expired when none does.
    boost::weak_ptr<ComputerRecordOwner> owner;
    std::vector<Network::SocketAddress> addresses;  // the first one is used to connect
    uint32_t peerMask = 0;  // 0x04 encrypts, 0x20 exchanges options; authentication methods
    std::map<uint16_t, ServiceEntry> services;
    std::string serviceClass = "VorniteAgent";  // the first part of the principal name
    std::u16string hostName;                     // for connections and certificate checks
    std::u16string reportedName;                 // what the computer calls itself
    uint32_t computerNumber = 0;
    // Three bytes of the computer's answer, kept as they came.
    uint8_t extension[3] = {0, 0, 0};
    std::u16string userName;
    std::u16string password;
    Network::EncryptionOptions options;
    bool shareSessions = true;
    bool noAuthentication = false;
    // Handed to each new session when set.
    boost::shared_ptr<Network::SessionParameters> sessionParameters;

    // --- what connections change ---
    // The last negotiation's SSL was meant for the authentication only.
    bool authenticationOnlySsl = false;

    // The first address; false (and the empty address) when there is none.
    bool GetFirstAddress(Network::SocketAddress& address) const;
    // Client certificates by service id, set by the service browser.
    boost::shared_ptr<Network::SSLCredentials> GetClientObject(uint16_t service) const;
    void SetClientObject(uint16_t service, const boost::shared_ptr<Network::SSLCredentials>& object);

    // The element of the sharing group under the current credentials, made when missing.
    // Throws what CredentialsKey throws.
    ElementPtr GetSessionGroupElement(uint16_t group);
    ElementPtr GetSessionGroupElement(const std::u16string& credentialsKey, uint16_t group);
    // Makes empty elements under `to` for every sharing group of `from`, when `from` has
    // groups and `to` has none.
    void CopySessionGroups(const std::u16string& from, const std::u16string& to);
    // Makes a session over the stream with the record's session parameters.
    boost::shared_ptr<Network::Session> CreateSession(std::unique_ptr<Network::StreamSocket> stream);
    // The same, attached to the element.
    boost::shared_ptr<Network::Session> CreateSession(std::unique_ptr<Network::StreamSocket> stream,
                                                      const ElementPtr& element);
    // How many sessions groups exist under the key (for tests and the credential copy).
    size_t SessionGroupCount(const std::u16string& credentialsKey) const;

    // Asks for new credentials for the computer through the file layer's credentials
    // callback (fs/file_system.h), with an object whose "SPWD" request stores them here.
    // 0x30436 (text 1422) when the callback answers no, 0x30437 (text 1422) when none is
    // installed.
    Common::Error RequestCredentials();

    // The whole connect procedure (computer_connector.cpp). `stream` and `version` are
    // written in open mode and for the chosen version. The authentication provider may be
    // null: the request then does not authenticate. The extra check is not owned.
    Common::Error Connect(ConnectMode mode, const std::vector<ServiceTriple>& triples,
                          const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                          std::unique_ptr<Network::StreamSocket>* stream, uint16_t* version,
                          Network::CheckCertificateCallback* extraCheck);

    // Orders two records: by host name, then by computer number.
    static int Compare(const ComputerIdentifierPrivateData& a, const ComputerIdentifierPrivateData& b);

private:
    Common::Error OpenShared(ConnectTarget& target,
                             const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                             std::unique_ptr<Network::StreamSocket>& stream, Network::CheckCertificateCallback* extraCheck);

    std::map<uint16_t, boost::shared_ptr<Network::SSLCredentials>> m_clientObjects;
    std::map<std::u16string, std::map<uint16_t, ElementPtr>> m_sessionGroups;
    boost::shared_ptr<file_object> m_credentialsObject;
};

typedef boost::shared_ptr<ComputerIdentifierPrivateData> ComputerDataPtr;

// What connects to one service of a computer.
class ComputerConnector {
public:
    virtual ~ComputerConnector() = default;
    // Opens a stream to the service at a version both accept; on success `stream` holds
    // it (what it held before is released) and `version` the version chosen.
    virtual Common::Error Connect(const ServiceTriple& triple, uint16_t& version,
                                  const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                                  std::unique_ptr<Network::StreamSocket>& stream,
                                  Network::CheckCertificateCallback* extraCheck) = 0;
};

class ComputerIdentifier : public file_identifier, public ComputerConnector {
public:
    explicit ComputerIdentifier(const ComputerDataPtr& data);
    ~ComputerIdentifier() override;

    std::unique_ptr<file_identifier> Clone() const override;

    const ComputerDataPtr& Data() const { return m_data; }

    std::u16string GetUserName() const;
    std::u16string GetPassword() const;
    std::u16string GetReportedName() const;

    // Mode 0: true when the service is in the table at a version both accept.
    bool IsServiceAvailable(uint16_t service, uint16_t lowest, uint16_t highest, uint16_t& version);
    bool AreServicesAvailable(const std::vector<ServiceTriple>& triples);
    // Mode 1.
    bool Probe(const std::vector<ServiceTriple>& triples, const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
               Network::CheckCertificateCallback* extraCheck);
    // Mode 2: the stream, or null when an error occurred.
    std::unique_ptr<Network::StreamSocket> OpenService(uint16_t service, uint16_t lowest, uint16_t highest,
                                                       uint16_t& version,
                                                       const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                                                       Network::CheckCertificateCallback* extraCheck);
    Common::Error Connect(const ServiceTriple& triple, uint16_t& version,
                          const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                          std::unique_ptr<Network::StreamSocket>& stream,
                          Network::CheckCertificateCallback* extraCheck) override;

    // A missing handle first; then ComputerIdentifierPrivateData::Compare.
    static int Compare(const ComputerIdentifier* a, const ComputerIdentifier* b);

private:
    ComputerDataPtr m_data;
};

}  // namespace Connectivity
