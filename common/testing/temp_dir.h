#pragma once
// Fresh temporary folders for tests, fuzz targets and benchmarks: made with mkdtemp under
// /tmp and removed with everything in them. The state-directory form also makes its folder
// the process's state directory, so that each case starts from an empty registry store.
// No test framework is needed here: fuzz targets and benchmarks use it too.
#include "platform/state_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace CommonTesting {

class TempDir {
public:
    // Nothing is made until Make.
    TempDir() = default;
    // Makes the folder at once; Made() says whether that worked.
    explicit TempDir(const std::string& prefix) { Make(prefix); }
    ~TempDir() { Remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Makes a fresh folder "/tmp/" PREFIX and six random characters (removing the one made
    // before, if any); false when none could be made.
    bool Make(const std::string& prefix)
    {
        Remove();
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (::mkdtemp(&pattern[0]))
            m_path = pattern;
        return Made();
    }
    bool Made() const { return !m_path.empty(); }
    // The folder; empty when none was made (or it was removed).
    const std::string& Path() const { return m_path; }

    // Removes the folder and all below it now; links are removed, not followed. True when
    // it is gone or there was none.
    bool Remove()
    {
        if (m_path.empty())
            return true;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        m_path.clear();
        return !ec;
    }

private:
    std::string m_path;
};

// A folder that a test program keeps until it ends (made once and shared by its cases, so
// never destroyed): removed when the process that made it exits normally. A forked child
// that exits leaves it to its parent.
inline void RemoveWhenProcessEnds(const std::string& path)
{
    struct Kept {
        std::mutex lock;
        std::vector<std::pair<pid_t, std::string>> paths;
        ~Kept()
        {
            for (const auto& kept : paths) {
                if (kept.first != ::getpid())
                    continue;
                std::error_code ec;
                std::filesystem::remove_all(kept.second, ec);
            }
        }
    };
    static Kept kept;
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.paths.emplace_back(::getpid(), path);
}

// A temporary folder that is the state directory from the moment it is made. Removing it
// leaves the state directory setting as it is.
class StateDir : public TempDir {
public:
    StateDir() = default;
    explicit StateDir(const std::string& prefix) { Make(prefix); }

    bool Make(const std::string& prefix)
    {
        if (!TempDir::Make(prefix))
            return false;
        Platform::SetStateDirectory(Path());
        return true;
    }
};

}  // namespace CommonTesting
