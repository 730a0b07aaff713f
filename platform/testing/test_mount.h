#pragma once
// File systems that tests put under a folder of their own: a small tmpfs that they can fill
// to the last block, and a read-only bind mount of a folder. Mounting needs root (or
// CAP_SYS_ADMIN); Mounted() says whether it worked and Why() what kept it from working, so
// that a test can skip with that text. The mount goes with the object, lazily when
// something still uses it, so that a failing test never leaves one behind. Tests only.
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace PlatformTesting {

class TestMount {
public:
    TestMount() = default;
    ~TestMount() { Unmount(); }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    // A tmpfs of `bytes` at `folder` (which must exist), mode 0700.
    bool Tmpfs(const std::string& folder, size_t bytes)
    {
        if (!Allowed())
            return false;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        return Done(::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), folder);
    }

    // `source` seen read-only at `folder` (which must exist). A bind mount takes the
    // read-only flag only when remounted.
    bool ReadOnlyBind(const std::string& source, const std::string& folder)
    {
        if (!Allowed())
            return false;
        if (!Done(::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), folder))
            return false;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            m_why = "read-only remount of " + folder + ": " + std::strerror(errno);
            Unmount();
            return false;
        }
        return true;
    }

    bool Mounted() const { return !m_folder.empty(); }
    const std::string& Why() const { return m_why; }

    void Unmount()
    {
        if (m_folder.empty())
            return;
        if (::umount2(m_folder.c_str(), 0) != 0)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        m_folder.clear();
    }

    // Writes a file of zeros at `path` until the file system is full; true when it ended on
    // ENOSPC. The file stays, holding the space, until the mount goes.
    static bool Fill(const std::string& path)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == ENOSPC;
        static const char zeros[4096] = {};
        int err = 0;
        for (;;) {
            ssize_t n = ::write(fd, zeros, sizeof zeros);
            if (n > 0)
                continue;
            err = n < 0 ? errno : ENOSPC;
            if (err == EINTR)
                continue;
            break;
        }
        // The last partial block too.
        while (::write(fd, zeros, 1) == 1) {
        }
        ::close(fd);
        return err == ENOSPC;
    }

private:
    bool Allowed()
    {
        Unmount();
        if (::geteuid() == 0)
            return true;
        m_why = "mounting needs root";
        return false;
    }
    bool Done(int rc, const std::string& folder)
    {
        if (rc != 0) {
            m_why = "mount at " + folder + ": " + std::strerror(errno);
            return false;
        }
        m_folder = folder;
        return true;
    }

    std::string m_folder;
    std::string m_why;
};

}  // namespace PlatformTesting
