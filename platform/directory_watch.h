#pragma once
// Change notification of folders through inotify: one instance watches any number of
// folders; a wait reports which of them changed (an entry made, removed, renamed, written
// or changed in its attributes, or the folder itself removed or moved).
#include "platform/descriptor.h"

#include <string>
#include <vector>

namespace Platform {

class DirectoryWatch {
public:
    DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // False when the kernel gave no inotify instance (the error is set).
    bool Valid() const { return m_fd.Valid(); }

    // Starts watching a folder; returns the watch number, or -1 with the error set. Watching
    // one folder twice gives the same number.
    int Add(const std::string& path);
    // Stops a watch. A watch whose folder is gone ends by itself; removing it then fails
    // harmlessly.
    void Remove(int watch);

    // Waits until a watched folder changes, `wake` is set (may be null) or `timeoutMs`
    // passed (negative: no limit), then reads every pending event. `changed` receives the
    // watch numbers that saw a change (each once); `ended` those whose folder went away or
    // whose watch the kernel ended. An overflow of the kernel's queue reports every watch
    // as changed (`overflow` set).
    WaitResult Wait(const WakeEvent* wake, int timeoutMs, std::vector<int>& changed, std::vector<int>& ended,
                    bool& overflow);

private:
    Descriptor m_fd;
};

}  // namespace Platform
