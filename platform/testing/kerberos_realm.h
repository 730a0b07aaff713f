#pragma once
// A Kerberos realm of a test's own, "AGENT.TEST", with MIT's tools in a folder of the test:
// the database (kdb5_util), principals and keytabs (kadmin.local), the KDC (krb5kdc, on a
// free loopback port, stopped by its pid) and tickets (kinit). It points this process's
// Kerberos at the realm (KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME, KRB5RCACHEDIR), and
// Environment() gives the same to a child. Every wait is bounded. Tests only.
#include "platform/testing/tcp_ports.h"

#include <krb5/krb5.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace PlatformTesting {

// Writes the keytab DIR/service.keytab with one random AES-256 key of `principal`, and
// points this process's Kerberos at a configuration in `dir` with the default realm
// AGENT.TEST; for an answering side that needs no KDC (no ticket of that key exists). The
// keytab's path, empty on failure.
inline std::string WriteRandomKeytab(const std::string& dir, const std::string& principal)
{
    const std::string path = dir + "/service.keytab";
    std::ofstream(dir + "/krb5.conf") << "[libdefaults]\n  default_realm = AGENT.TEST\n";
    ::setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
    ::setenv("KRB5RCACHEDIR", dir.c_str(), 1);
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        return std::string();
    krb5_principal name = nullptr;
    krb5_keytab keytab = nullptr;
    krb5_keytab_entry entry{};
    bool ok = krb5_parse_name(context, principal.c_str(), &name) == 0 &&
              krb5_c_make_random_key(context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &entry.key) == 0 &&
              krb5_kt_resolve(context, ("FILE:" + path).c_str(), &keytab) == 0;
    if (ok) {
        entry.principal = name;
        entry.vno = 1;
        ok = krb5_kt_add_entry(context, keytab, &entry) == 0;
    }
    krb5_free_keyblock_contents(context, &entry.key);
    if (keytab)
        krb5_kt_close(context, keytab);
    if (name)
        krb5_free_principal(context, name);
    krb5_free_context(context);
    return ok ? path : std::string();
}

// The same in a fresh folder under /tmp that is removed when the process exits (for fuzz
// targets, which have no end of their own); empty on failure.
inline std::string ProcessRandomKeytab(const std::string& principal)
{
    static std::string folder;
    char pattern[] = "/tmp/agent-keytab-XXXXXX";
    if (!folder.empty() || !::mkdtemp(pattern))
        return std::string();
    folder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return WriteRandomKeytab(folder, principal);
}

class KerberosRealm {
public:
    static constexpr const char* kRealm = "AGENT.TEST";

    // Makes the realm in `dir` (which must exist) and starts its KDC; Ok() tells whether
    // that worked, Failure() what did not.
    explicit KerberosRealm(const std::string& dir) : m_dir(dir)
    {
        if (!Tool("/usr/sbin/krb5kdc") || !Tool("/usr/sbin/kdb5_util") || !Tool("/usr/sbin/kadmin.local") ||
            !Tool("/usr/bin/kinit")) {
            m_failure = "the MIT Kerberos tools are missing";
            return;
        }
        m_port = PlatformTesting::FreeTcpPort();
        WriteConfiguration();
        for (const auto& kv : Environment())
            ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (Run({"/usr/sbin/kdb5_util", "create", "-s", "-r", kRealm, "-P", "master-of-the-test"}) != 0) {
            m_failure = "kdb5_util create failed";
            return;
        }
        if (!StartKdc()) {
            m_failure = "the KDC did not start";
            return;
        }
        m_ok = true;
    }
    ~KerberosRealm()
    {
        StopKdc();
        for (const auto& kv : Environment())
            ::unsetenv(kv.first.c_str());
    }
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Failure() const { return m_failure; }
    uint16_t Port() const { return m_port; }
    const std::string& Dir() const { return m_dir; }
    // The credential cache this process uses by default.
    std::string DefaultCache() const { return "FILE:" + m_dir + "/ccache"; }

    // What a child needs to use the realm with the same credential cache.
    std::map<std::string, std::string> Environment() const
    {
        return {{"KRB5_CONFIG", m_dir + "/krb5.conf"},
                {"KRB5_KDC_PROFILE", m_dir + "/kdc.conf"},
                {"KRB5CCNAME", DefaultCache()},
                {"KRB5RCACHEDIR", m_dir}};
    }

    // A principal with a password, or with a random key when `password` is empty.
    bool AddPrincipal(const std::string& principal, const std::string& password = "")
    {
        const std::string command =
            password.empty() ? "addprinc -randkey " + principal : "addprinc -pw " + password + " " + principal;
        return Run({"/usr/sbin/kadmin.local", "-q", command}) == 0;
    }
    // Writes the principal's present keys into the keytab at `path`.
    bool Keytab(const std::string& principal, const std::string& path)
    {
        return Run({"/usr/sbin/kadmin.local", "-q", "ktadd -norandkey -k " + path + " " + principal}) == 0;
    }
    // A ticket for `principal` from its keytab, in `cache` (the default one when empty).
    bool Kinit(const std::string& principal, const std::string& keytab, const std::string& cache = "")
    {
        return Run({"/usr/bin/kinit", "-k", "-t", keytab, "-c", cache.empty() ? DefaultCache() : cache, principal}) == 0;
    }
    // Drops the tickets of the default cache.
    void Kdestroy() { Run({"/usr/bin/kdestroy", "-q", "-c", DefaultCache()}); }

    bool StartKdc()
    {
        if (m_kdc > 0)
            return true;
        const std::string pidFile = m_dir + "/kdc.pid";
        std::vector<std::string> args = {"/usr/sbin/krb5kdc", "-n", "-P", pidFile};
        m_kdc = Spawn(args);
        if (m_kdc <= 0)
            return false;
        for (int i = 0; i < 1000; ++i) {
            if (Listening())
                return true;
            int status = 0;
            if (::waitpid(m_kdc, &status, WNOHANG) == m_kdc) {
                m_kdc = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        StopKdc();
        return false;
    }
    void StopKdc()
    {
        if (m_kdc <= 0)
            return;
        ::kill(m_kdc, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(m_kdc, &status, WNOHANG) == m_kdc) {
                m_kdc = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_kdc, SIGKILL);
        ::waitpid(m_kdc, &status, 0);
        m_kdc = -1;
    }

private:
    static bool Tool(const char* path) { return ::access(path, X_OK) == 0; }

    bool Listening() const
    {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    void WriteConfiguration() const
    {
        const std::string kdc = "127.0.0.1:" + std::to_string(m_port);
        // TCP only (udp_preference_limit 1), so that the KDC's readiness can be seen by
        // connecting to it; no DNS anywhere.
        std::ofstream(m_dir + "/krb5.conf") << "[libdefaults]\n"
                                            << "  default_realm = " << kRealm << "\n"
                                            << "  dns_lookup_kdc = false\n"
                                            << "  dns_lookup_realm = false\n"
                                            << "  dns_canonicalize_hostname = false\n"
                                            << "  rdns = false\n"
                                            << "  udp_preference_limit = 1\n"
                                            << "  kdc_timeout = 3000\n"
                                            << "  max_retries = 1\n"
                                            << "[realms]\n"
                                            << "  " << kRealm << " = {\n"
                                            << "    kdc = " << kdc << "\n"
                                            << "  }\n";
        std::ofstream(m_dir + "/kdc.conf") << "[kdcdefaults]\n"
                                           << "  kdc_listen = 127.0.0.1:" << m_port << "\n"
                                           << "  kdc_tcp_listen = 127.0.0.1:" << m_port << "\n"
                                           << "[realms]\n"
                                           << "  " << kRealm << " = {\n"
                                           << "    database_name = " << m_dir << "/principal\n"
                                           << "    key_stash_file = " << m_dir << "/stash\n"
                                           << "    acl_file = " << m_dir << "/kadm5.acl\n"
                                           << "    kdc_listen = 127.0.0.1:" << m_port << "\n"
                                           << "    kdc_tcp_listen = 127.0.0.1:" << m_port << "\n"
                                           << "  }\n"
                                           << "[logging]\n"
                                           << "  kdc = FILE:" << m_dir << "/kdc.log\n";
    }

    // Starts a tool with its output in the realm's log; its pid, or -1.
    pid_t Spawn(std::vector<std::string> args) const
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string log = m_dir + "/tools.log";
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    // Runs a tool to its end, within 30 s; its exit status, or -1.
    int Run(const std::vector<std::string>& args) const
    {
        pid_t pid = Spawn(args);
        if (pid <= 0)
            return -1;
        int status = 0;
        for (int i = 0; i < 3000; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

    std::string m_dir;
    uint16_t m_port = 0;
    pid_t m_kdc = -1;
    bool m_ok = false;
    std::string m_failure;
};

}  // namespace PlatformTesting
