/*
 * Measures how often the threads of a process went to sleep by reading each thread's voluntary
 * context switch count at two moments and taking the difference. SleepWindow sets the baseline
 * when constructed, and Stop merges the counts of live threads from /proc with the exit records
 * that ExitedTasks collects on a netlink socket. The queue of that socket is shared state: Take
 * empties it whatever pid it is asked about, so two windows on one ExitedTasks would take each
 * other's records.
 */
#include "tests/call_bench_sleeps.h"

#include <dirent.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace CallBench {

namespace {

// Room for the records that arrive between two takes: every task of the computer that
// ends sends one (some hundred bytes), whichever process it belonged to.
const int kReceiveBuffer = 32 * 1024 * 1024;

// A generic netlink request: the headers, then attributes.
struct Request {
    explicit Request(uint16_t type, uint8_t command)
    {
        // Zeroes the padding and the unused header fields along with the rest; this is allowed
        // only while the struct holds nothing but plain data.
        std::memset(this, 0, sizeof *this);
        header.nlmsg_len = NLMSG_LENGTH(GENL_HDRLEN);
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        genl.cmd = command;
        genl.version = 1;
    }
    // Appends at the aligned end of the message, which for the first attribute is offset 20, where
    // `attributes` begins. The array's 512 bytes have to hold every attribute with its header and
    // padding.
    void Add(uint16_t type, const void* data, size_t size)
    {
        nlattr* a = reinterpret_cast<nlattr*>(reinterpret_cast<char*>(this) + NLMSG_ALIGN(header.nlmsg_len));
        a->nla_type = type;
        a->nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
        std::memcpy(reinterpret_cast<char*>(a) + NLA_HDRLEN, data, size);
        // nla_len keeps the unpadded size while the message grows by the padded one. For "0-15"
        // with its terminator, 5 bytes, nla_len is 9 and the message goes from 20 to 32 bytes.
        header.nlmsg_len = NLMSG_ALIGN(header.nlmsg_len) + NLA_ALIGN(a->nla_len);
    }
    nlmsghdr header;
    genlmsghdr genl;
    char attributes[512];
};

// Calls `each(type, data, size)` for every attribute in [data, data + size).
template <class Each>
void ForEachAttribute(const char* data, size_t size, Each each)
{
    while (size >= NLA_HDRLEN) {
        const nlattr* a = reinterpret_cast<const nlattr*>(data);
        // A length below the header's would make the payload size wrap around, and one beyond
        // `size` would read past the message, so the walk ends at either.
        if (a->nla_len < NLA_HDRLEN || a->nla_len > size)
            return;
        // The mask takes off the flag bits (nested, byte order) that share the type field, so
        // callers can compare plain type numbers.
        each(a->nla_type & NLA_TYPE_MASK, data + NLA_HDRLEN, size_t(a->nla_len - NLA_HDRLEN));
        const size_t step = NLA_ALIGN(a->nla_len);
        // The last attribute may come without its padding: with 9 bytes left and nla_len 9 the
        // step is 12, and subtracting it would wrap `size`.
        if (step >= size)
            return;
        data += step;
        size -= step;
    }
}

// A field of the kernel's task record, which may be of a later version (fields are only
// ever appended) and unaligned in the message.
template <class T>
bool Field(const char* stats, size_t size, size_t offset, T& value)
{
    // A kernel with a shorter record lacks the later fields; `value` is then left as it was.
    if (offset + sizeof value > size)
        return false;
    std::memcpy(&value, stats + offset, sizeof value);
    return true;
}

// The kernel's own list format, such as "0-7", which Register passes on unparsed. Possible
// processors include those not online yet. An unreadable file gives an empty string, which the
// constructor treats as a refusal.
std::string PossibleCpus()
{
    std::ifstream in("/sys/devices/system/cpu/possible");
    std::string cpus;
    std::getline(in, cpus);
    return cpus;
}

}  // namespace

ExitedTasks::ExitedTasks()
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (m_socket < 0)
        return;
    int size = kReceiveBuffer;
    // The forced size may exceed the system's limit but needs CAP_NET_ADMIN; the plain option is
    // the fallback and is capped at that limit.
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    const std::string cpus = PossibleCpus();
    // Any failure here closes the socket and puts m_socket back to -1, the one value that
    // Listening, Take and the destructor go by.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || cpus.empty() ||
        !Register(cpus.c_str())) {
        ::close(m_socket);
        m_socket = -1;
    }
}

ExitedTasks::~ExitedTasks()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Generic netlink families get their numbers at run time, so the number has to be asked for by
// name before a taskstats command can be addressed. Relies on m_family being 0 at entry, and the
// receives block.
bool ExitedTasks::Register(const char* cpus)
{
    // The family's number first, then the listener for every possible processor.
    Request family(GENL_ID_CTRL, CTRL_CMD_GETFAMILY);
    family.Add(CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME, sizeof TASKSTATS_GENL_NAME);
    if (::send(m_socket, &family, family.header.nlmsg_len, 0) < 0)
        return false;
    std::vector<char> buffer(64 * 1024);
    for (int answers = 0; answers < 4 && m_family == 0; ++answers) {
        ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return false;
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
            // An error message with code 0 is only an acknowledgement and carries no attributes to
            // look through; any other code means the family is not to be had.
            if (h->nlmsg_type == NLMSG_ERROR) {
                const nlmsgerr* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (e->error != 0)
                    return false;
                continue;
            }
            const char* attributes = static_cast<const char*>(NLMSG_DATA(h)) + GENL_HDRLEN;
            ForEachAttribute(attributes, h->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN),
                             [&](uint16_t type, const char* data, size_t size) {
                                 if (type == CTRL_ATTR_FAMILY_ID && size >= sizeof m_family)
                                     std::memcpy(&m_family, data, sizeof m_family);
                             });
        }
    }
    if (m_family == 0)
        return false;
    Request listen(m_family, TASKSTATS_CMD_GET);
    // The terminating zero is sent as part of the string.
    listen.Add(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus, std::strlen(cpus) + 1);
    if (::send(m_socket, &listen, listen.header.nlmsg_len, 0) < 0)
        return false;
    // The acknowledgement, unless an exit record comes first (the rest waits for Take).
    for (;;) {
        ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return false;
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n))
            if (h->nlmsg_type == NLMSG_ERROR)
                return static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == 0;
    }
}

// Reads without blocking until the queue is empty, so the result covers what has arrived by now.
std::map<pid_t, uint64_t> ExitedTasks::Take(pid_t pid, bool& complete)
{
    std::map<pid_t, uint64_t> ended;
    complete = m_socket >= 0;
    if (m_socket < 0)
        return ended;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // The kernel reports an overflow as an error on one receive; the records still queued
        // remain readable, so the loop goes on and only the completeness is lost.
        if (n < 0 && errno == ENOBUFS) {
            complete = false;
            continue;
        }
        if (n <= 0)
            break;
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
            // Lets through only taskstats messages long enough for a generic header; without the
            // length test the subtraction below could wrap.
            if (h->nlmsg_type != m_family || h->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN))
                continue;
            const char* attributes = static_cast<const char*>(NLMSG_DATA(h)) + GENL_HDRLEN;
            ForEachAttribute(attributes, h->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN),
                             [&](uint16_t type, const char* data, size_t size) {
                                 // One thread's record; the one of a whole process that
                                 // ended (AGGR_TGID) would count its threads again.
                                 if (type != TASKSTATS_TYPE_AGGR_PID)
                                     return;
                                 // The per-thread attribute is a container, with the statistics
                                 // nested one level down. The ids come from the record itself, and
                                 // a record too short for any of the three fields is dropped.
                                 ForEachAttribute(data, size, [&](uint16_t inner, const char* stats, size_t length) {
                                     uint32_t tid = 0, tgid = 0;
                                     uint64_t sleeps = 0;
                                     if (inner == TASKSTATS_TYPE_STATS &&
                                         Field(stats, length, offsetof(taskstats, ac_pid), tid) &&
                                         Field(stats, length, offsetof(taskstats, ac_tgid), tgid) &&
                                         Field(stats, length, offsetof(taskstats, nvcsw), sleeps) &&
                                         pid_t(tgid) == pid)
                                         ended[pid_t(tid)] = sleeps;
                                 });
                             });
        }
    }
    return ended;
}

// Gives an empty map when the process is gone or its task directory cannot be opened.
std::map<pid_t, uint64_t> ThreadSleeps(pid_t pid)
{
    std::map<pid_t, uint64_t> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d)
        return threads;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread that ended since the directory was listed has no status file any more; the read
        // loop then finds no line and the thread gets no entry.
        std::ifstream status(tasks + "/" + e->d_name + "/status");
        std::string line;
        // The name with its colon is 24 characters. Comparing from the start of the line keeps
        // "nonvoluntary_ctxt_switches:" from matching.
        while (std::getline(status, line))
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
                threads[pid_t(std::stol(e->d_name))] = std::stoull(line.substr(24));
    }
    ::closedir(d);
    return threads;
}

uint64_t OwnSleeps()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_nvcsw);
}

SleepWindow::SleepWindow(pid_t peer, ExitedTasks* exits) : m_peer(peer), m_exits(exits)
{
    if (m_peer > 0) {
        // What ended before the window is not the window's.
        bool complete = true;
        if (m_exits)
            m_exits->Take(m_peer, complete);
        m_peerThreads = ThreadSleeps(m_peer);
    }
    // Read last, so that the sleeps of setting up the peer's baseline stay out of this process's
    // count; Stop reads its own count first for the same reason.
    m_own = OwnSleeps();
}

void SleepWindow::Stop(uint64_t& own, uint64_t& peer)
{
    own = OwnSleeps() - m_own;
    peer = 0;
    if (m_peer <= 0)
        return;
    // Every thread seen at either end or ended between: its last count, less its first.
    std::map<pid_t, uint64_t> last = ThreadSleeps(m_peer);
    bool complete = false;
    if (m_exits)
        for (const auto& ended : m_exits->Take(m_peer, complete))
            last.emplace(ended.first, ended.second);
    // Without an ExitedTasks `complete` is still false here, so the peer's count is not trusted.
    m_trusted = complete;
    uint64_t total = 0;
    for (const auto& t : last)
        total += t.second;
    // With first counts 10:100 and 11:40 and last counts 10:130 and 12:7, the sum 137 loses only
    // the 100 of thread 10 and gives 37. Subtracting the 40 of thread 11, which has no last count,
    // would make the total too small.
    for (const auto& t : m_peerThreads)
        total -= last.count(t.first) ? t.second : 0;
    // A first thread whose end was not seen is left out altogether.
    peer = total;
}

}  // namespace CallBench
