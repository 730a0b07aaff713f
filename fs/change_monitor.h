#pragma once
// The change monitor of the directory layer: one thread for the process watches the folders
// that have a change handler (platform/directory_watch.h) and calls each armed handler once
// after its folder changes.
#include "common/error.h"
#include "fs/i_dir.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace FileSystem {

namespace Detail {
struct WatchEntry;
}

// One directory's registration.
class ChangeRegistration {
public:
    // Watches `path`; `directory` is what the handler is given. Armed at once. Null with the
    // reason in `error` when the folder cannot be watched.
    static std::unique_ptr<ChangeRegistration> Start(const std::string& path, i_dir& directory,
                                                     i_dir::notification* handler, Common::Error& error);
    // Ends the registration. Unless called on the notification thread itself, it waits until
    // a call of the handler that is under way has returned.
    ~ChangeRegistration();
    ChangeRegistration(const ChangeRegistration&) = delete;
    ChangeRegistration& operator=(const ChangeRegistration&) = delete;

    // Asks for the next change.
    void Rearm();
    // Replaces the handler; the registration stays armed as it was.
    void SetHandler(i_dir::notification* handler);

private:
    explicit ChangeRegistration(boost::shared_ptr<Detail::WatchEntry> entry) : m_entry(std::move(entry)) {}
    boost::shared_ptr<Detail::WatchEntry> m_entry;
};

}  // namespace FileSystem
