#pragma once
// The computers that a network browser has found, as a small directory tree of the file
// layer (fs/i_dir.h).
//
//   ComputerBrowser (root)   lists the computers that have at least one address, as
//                            entries of type FILE_NET_HOST; "." is the root again
//   ComputerSubdir           one computer: no entries; ".." is the root; it takes the
//                            credentials for the computer through the "SPWD" control
//                            request (fs/file_system.h) and is what the open-computer hook
//                            is handed
//
// Computers are opened by identifier (OpenDirById) or at an iterator (OpenDirAt), never by
// name; Stat takes a host name or a numeric address and finds the computer last seen
// there, without asking the network.
//
// Errors, held by the object the operation was called on (the operation returns null):
// 0x40002 no further entry, 0x40006 no memory, 0x40007 invalid argument (a missing
// identifier or iterator, an iterator without a computer), 0x4000e not supported, 0x40011
// no such computer. Iterators hand out names that stay valid until their next call, and
// identifiers (Connectivity::ComputerIdentifier) that hold the computer's record.
#include "files/network/computer_browser.h"

#include <memory>
#include <string>

namespace FileManagement {

class ComputerSubdir : public ComputerBrowser {
public:
    ComputerSubdir(const ComputerBrowserPrivateData::Ptr& data, const ComputerDataPtr& record);
    ComputerSubdir(const ComputerSubdir& other);
    ~ComputerSubdir() override;

    // "SPWD": the user name and password for the computer (a null pointer clears the
    // text). Any other request fails with 0x4000e and changes nothing.
    Common::Error Control(const void* request) override;

    dir_ptr OpenDir(const std::u16string& path) override;
    dir_ptr OpenContainingDir(const char16_t*& path) override;
    iterator_ptr List() override;
    iterator_ptr Self() override;
    // The computer's display name.
    const char16_t* GetName() override;
    // 0 for a directory of the same computer record, else 2.
    int Relation(const i_dir& other) override;

    const ComputerDataPtr& Record() const { return m_record; }

private:
    ComputerDataPtr m_record;
    std::u16string m_name;
};

// An entry on one computer (what Stat and Self give for a computer).
class ComputerSelfIterator : public i_dir::iterator {
public:
    // `record` may be null: the iterator then has no computer.
    explicit ComputerSelfIterator(const ComputerDataPtr& record);
    ~ComputerSelfIterator() override;

    // Fails with 0x4000e.
    bool Next() override;
    std::unique_ptr<file_identifier> GetId() override;
    const char16_t* GetName() override;
    file_type GetType() override { return FILE_NET_HOST; }
    subdir_existance GetSubdirExistence() override { return SUBDIR_ABSENT; }

    // The current computer, or null.
    const ComputerDataPtr& Current() const { return m_record; }

protected:
    ComputerDataPtr m_record;
    std::u16string m_name;
};

// The listing of the root: every computer with an address, in display-name order.
class ComputerIterator : public ComputerSelfIterator {
public:
    explicit ComputerIterator(const ComputerBrowserPrivateData::Ptr& data);
    ~ComputerIterator() override;

    // The next computer with an address; at the end 0x40002.
    bool Next() override;

private:
    // Under ComputerTableLock: `from` or the first record after it that has an address.
    void SettleFrom(ComputerBrowserPrivateData::ComputerSet::const_iterator from);

    ComputerBrowserPrivateData::Ptr m_data;
};

// What Self of the root gives.
class RootSelfIterator : public i_dir::iterator {
public:
    bool Next() override;
    std::unique_ptr<file_identifier> GetId() override;
    const char16_t* GetName() override { return nullptr; }
    file_type GetType() override { return FILE_NET_ROOT; }
    subdir_existance GetSubdirExistence() override { return SUBDIR_PRESENT; }
};

// A listing without entries: at its end (0x40002) from the start.
class NullIterator : public i_dir::iterator {
public:
    NullIterator();
    bool Next() override;
    std::unique_ptr<file_identifier> GetId() override { return nullptr; }
    const char16_t* GetName() override { return nullptr; }
};

}  // namespace FileManagement
