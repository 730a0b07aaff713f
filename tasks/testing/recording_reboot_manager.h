#pragma once
// Test support: a reboot manager (component 207) that records what it is given and restarts
// nothing. Register it with a component manager (or call it directly); each operation can be
// made to fail, and whether a restart is pending is set by the test. Tests only.
#include "binding/component.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/text.h"
#include "platform/directory.h"
#include "platform/path_map.h"
#include "serialization/db/store_files.h"
#include "tasks/reboot_manager.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace TasksTesting {

class RecordingRebootManager : public ComponentManagement::Component, public RebootManagement::RebootManager {
public:
    enum Operation { kAddFile = 1, kComplete = 3 };
    // One call, in the order of the calls: the file's name and contents for kAddFile.
    struct Call {
        Operation operation;
        Common::GUID id;
        std::u16string fileName;
        std::vector<uint8_t> contents;
    };

    RecordingRebootManager() { Register<RebootManagement::RebootManager>(this); }

    uint32_t GetNumber() const override { return RebootManagement::kRebootManagerId; }
    std::string GetName() const override { return "RebootManager"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error AddFile(const Common::GUID& id, const std::u16string& fileName,
                          const std::vector<uint8_t>& contents) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(Call{kAddFile, id, fileName, contents});
        return m_addFileResult;
    }
    Common::Error Complete(const Common::GUID& id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(Call{kComplete, id, {}, {}});
        return m_completeResult;
    }
    bool IsRestartPending() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_restartPending;
    }

    // What AddFile and Complete answer from now on (success by default).
    void FailAddFile(const Common::Error& error)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_addFileResult = error;
    }
    void FailComplete(const Common::Error& error)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_completeResult = error;
    }
    void SetRestartPending(bool pending)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_restartPending = pending;
    }

    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    // The files added under identifiers that were completed afterwards, in the order added.
    std::vector<Call> CompletedFiles()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<Call> files;
        for (size_t i = 0; i < m_calls.size(); ++i) {
            if (m_calls[i].operation != kAddFile)
                continue;
            for (size_t j = i + 1; j < m_calls.size(); ++j)
                if (m_calls[j].operation == kComplete && m_calls[j].id == m_calls[i].id) {
                    files.push_back(m_calls[i]);
                    break;
                }
        }
        return files;
    }
    // Stands in for the restart: writes each completed file whose name is relative (the
    // entries of the boot-media storage, "Vornite/KEY") below `folder`, the restarted
    // system's Windows directory; files with a full name ("/etc/...") are left out.
    void WriteCompletedFilesUnder(const std::string& folder)
    {
        for (const Call& file : CompletedFiles()) {
            const std::string name = Common::WideToUtf8(file.fileName);
            if (name.empty() || name[0] == '/')
                continue;
            const std::string path = Platform::PathMap::Join(folder, name);
            const std::string parent = path.substr(0, path.rfind('/'));
            DB::Detail::MakeFolder(parent);
            DB::Detail::WriteFileAtomically(parent, path.substr(path.rfind('/') + 1), file.contents.data(),
                                            file.contents.size());
        }
    }

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
    Common::Error m_addFileResult;
    Common::Error m_completeResult;
    bool m_restartPending = false;
};

}  // namespace TasksTesting
