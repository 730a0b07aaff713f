#pragma once
// Service<Form>: the service object that the service thread builds and runs, over one of
// the two forms of the shell. It adds the service's name, its verbose flag and the stop
// routine of the server, which its stop hook calls with the service host.
//
// The console form logs "<name> started." and "<name> stopped." (level 2, source 127) when
// verbose; the form under the service manager does not.
#include "common/trace.h"
#include "core/service/console_base_service.h"
#include "core/service/nt_base_service.h"
#include "core/service/service_error.h"

#include <string>
#include <type_traits>
#include <utility>

namespace Core {
class ServiceHost;
}

template <class Form>
class Service : public Form {
public:
    typedef void (*StopRoutine)(Core::ServiceHost& host);

    template <class... FormArguments>
    Service(const std::string& name, bool verbose, Core::ServiceHost* host, StopRoutine stop,
            FormArguments&&... formArguments)
        : Form(std::forward<FormArguments>(formArguments)...), m_name(name), m_verbose(verbose), m_host(host),
          m_stop(stop)
    {
    }

    void OnStart(Common::Error& result, uint32_t, char**) override
    {
        Log(" started.");
        result = Common::Error::NoError();
    }
    void OnStop(Common::Error& result) override
    {
        if (m_stop && m_host)
            m_stop(*m_host);
        Log(" stopped.");
        result = Common::Error::NoError();
    }
    std::string GetName() const override { return m_name; }

private:
    static constexpr bool kLogsStartAndStop = std::is_same<Form, BaseSvc::ConsoleBaseService>::value;

    void Log(const char* what) const
    {
        if (kLogsStartAndStop && m_verbose)
            Common::Trace::LogMessageA(Common::Trace::kInformation, Core::kServiceHostSource, 0,
                                       (m_name + what).c_str());
    }

    std::string m_name;
    bool m_verbose;
    Core::ServiceHost* m_host;
    StopRoutine m_stop;
};
