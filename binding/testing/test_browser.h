#pragma once
// A double of the network computer browser for the tests of service browsers, binders and
// agent connectors: it finds computers in a table (by host text and port, or by address)
// and opens them into a directory object that takes the "SPWD" request as the file
// manager's does, storing the credentials in the computer's record, or refuses them when
// the test says so. Tests only.
#include "common/sync.h"
#include "connectivity/computer_browser.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/security_token.h"
#include "fs/file_system.h"

#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BindingTesting {

class ComputerEntry : public i_dir {
public:
    ComputerEntry(const Connectivity::ComputerDataPtr& data, bool refuse, std::atomic<int>& impersonatingAtOpen,
                  const boost::function<void()>& onClose = boost::function<void()>())
        : m_data(data), m_refuse(refuse), m_impersonating(impersonatingAtOpen), m_onClose(onClose)
    {
    }
    ~ComputerEntry() override
    {
        if (m_onClose)
            m_onClose();
    }
    Common::Error Control(const void* request) override
    {
        const FileControlPassword* p = static_cast<const FileControlPassword*>(request);
        if (p->tag != kFileControlPassword)
            return SetError(Common::Error(1, 0x4000E));
        bool impersonating = false;
        Connectivity::IsThreadImpersonating(impersonating);
        m_impersonating = impersonating ? 1 : 0;
        if (m_refuse)
            return SetError(Common::Error(2, 0x40014));
        Common::CriticalSectionGuard g(Common::ModuleLock());
        m_data->userName = p->userName ? p->userName : u"";
        m_data->password = p->password ? p->password : u"";
        return Common::Error();
    }

private:
    Connectivity::ComputerDataPtr m_data;
    bool m_refuse;
    std::atomic<int>& m_impersonating;
    boost::function<void()> m_onClose;
};

class TestBrowser : public Connectivity::ComputerBrowser {
public:
    // One computer of the table; port 0 matches any port.
    struct Computer {
        std::string host;
        uint32_t port = 0;
        Connectivity::ComputerDataPtr data;
    };

    void Add(const std::string& host, uint32_t port, const Connectivity::ComputerDataPtr& data)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_computers.push_back({host, port, data});
    }

    // Forgets the table and the counts.
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_computers.clear();
        opens = true;
        refuseCredentials = false;
        onOpen.clear();
        onEntryClosed.clear();
        opened = 0;
        finds = 0;
        impersonatingAtOpen = -1;
    }

    std::unique_ptr<Connectivity::ComputerIdentifier> FindComputer(const std::string& host, uint32_t port) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++finds;
        lastHost = host;
        lastPort = port;
        for (const Computer& c : m_computers)
            if (c.host == host && (c.port == 0 || c.port == port))
                return std::unique_ptr<Connectivity::ComputerIdentifier>(new Connectivity::ComputerIdentifier(c.data));
        return nullptr;
    }
    std::unique_ptr<Connectivity::ComputerIdentifier> FindComputerByAddresses(
        const std::vector<Network::SocketAddress>& addresses) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++finds;
        for (const Network::SocketAddress& a : addresses)
            for (const Computer& c : m_computers)
                for (const Network::SocketAddress& at : c.data->addresses)
                    if (a == at)
                        return std::unique_ptr<Connectivity::ComputerIdentifier>(
                            new Connectivity::ComputerIdentifier(c.data));
        return nullptr;
    }
    std::unique_ptr<i_dir> OpenComputer(const Connectivity::ComputerIdentifier& computer) override
    {
        ++opened;
        if (onOpen)
            onOpen();
        if (!opens)
            return nullptr;
        return std::unique_ptr<i_dir>(new ComputerEntry(computer.Data(), refuseCredentials, impersonatingAtOpen, onEntryClosed));
    }

    bool opens = true;
    bool refuseCredentials = false;
    // Called on the opening thread before the computer is opened.
    boost::function<void()> onOpen;
    // Called when an opened computer's directory object goes.
    boost::function<void()> onEntryClosed;
    std::atomic<int> opened{0};
    int finds = 0;
    std::string lastHost;
    uint32_t lastPort = 0;
    // Whether the thread impersonated when it handed over the credentials (-1: it never
    // did).
    std::atomic<int> impersonatingAtOpen{-1};

private:
    std::mutex m_lock;
    std::vector<Computer> m_computers;
};

// A factory for Connectivity::SetComputerBrowserFactory that gives the browser (not owned)
// and keeps the settings it was asked with.
struct TestBrowserFactory {
    TestBrowser* browser;
    boost::shared_ptr<Network::ComputerBrowserConfig> settings;
    boost::shared_ptr<Connectivity::ComputerBrowser> operator()(const Network::ComputerBrowserConfig* asked)
    {
        if (asked && settings)
            *settings = *asked;
        return boost::shared_ptr<Connectivity::ComputerBrowser>(browser, [](Connectivity::ComputerBrowser*) {});
    }
};

// A computer record that offers the services of the table at the address.
inline Connectivity::ComputerDataPtr ComputerAt(const Network::SocketAddress& address,
                                                const std::map<uint16_t, Connectivity::ServiceEntry>& services,
                                                const std::u16string& reportedName = u"")
{
    auto d = boost::make_shared<Connectivity::ComputerIdentifierPrivateData>();
    d->addresses = {address};
    d->services = services;
    d->reportedName = reportedName;
    return d;
}

}  // namespace BindingTesting
