#pragma once
// The directory objects of the file layer.
//
//   file_identifier      the identity of one entry, handed out by an iterator and taken by
//                        the By-Id operations of its directory
//   i_dir                a directory; the caller owns what an operation returns
//   i_dir::iterator      a position on the entries of a directory, or on one entry
//   i_dir::notification  a change handler (reference-counted)
//
// Every object keeps an error state in its file_object base. A directory keeps the error of
// its last operation: a successful operation leaves success, a failed one its error (read
// it with GetError, which never answers success after a failure). An iterator's error
// sticks: once it holds one (0x40002 at the end of a listing, or a failure) it reads
// nothing more.
//
// The base class answers every operation with "not supported" (0x4000e) and null, but for
// the few operations whose answers are given below; directories of other kinds (the
// network browser's) override what they offer.
#include "common/file_object.h"
#include "fs/file_type.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class file_identifier {
public:
    file_identifier() = default;
    file_identifier(const file_identifier&) = delete;
    file_identifier& operator=(const file_identifier&) = delete;
    virtual ~file_identifier();
    // A new identifier of the same entry.
    virtual std::unique_ptr<file_identifier> Clone() const = 0;
};

class i_dir : public virtual file_object {
public:
    class iterator;
    class notification;

    typedef boost::shared_ptr<rio_file> file_ptr;
    typedef std::unique_ptr<i_dir> dir_ptr;
    typedef std::unique_ptr<iterator> iterator_ptr;

    // How a file is opened. Sharing is not enforced here: the flags that name it are
    // accepted for the callers that pass them.
    enum open_flags : unsigned {
        OPEN_READ = 0,          // an existing file, for reading
        OPEN_WRITE = 1,         // an existing file, for reading and writing
        OPEN_CREATE = 2,        // created or emptied, for reading and writing
        OPEN_SHARE_DELETE = 4,  // others may delete or rename the file meanwhile
        OPEN_EXCLUSIVE = 8,     // others should not open the file meanwhile
    };

    // Flags of RemoveTree.
    enum remove_flags : unsigned {
        REMOVE_WITH_SELF = 0,     // the directory itself goes too
        REMOVE_CONTENTS_ONLY = 1,
    };

    // Opening files: by identifier, at an iterator's entry, by name or path.
    virtual file_ptr OpenFileById(const file_identifier* id, unsigned flags = OPEN_READ);
    virtual file_ptr OpenFileAt(const iterator* entry, unsigned flags = OPEN_READ);
    virtual file_ptr OpenFile(const std::u16string& name, unsigned flags = OPEN_READ);
    file_ptr CreateFile(const std::u16string& name) { return OpenFile(name, OPEN_CREATE); }

    // Opening directories. OpenDir takes a relative or full path ("." is the directory
    // itself) and fails when no directory is there.
    virtual dir_ptr OpenDirById(const file_identifier* id);
    virtual dir_ptr OpenDirAt(const iterator* entry);
    virtual dir_ptr OpenDir(const std::u16string& path);
    // The directory that holds the relative path: the text up to its last separator ("/",
    // "\" or ":"); `path` is advanced past that separator to the last component. A path
    // without a separator gives (a copy of) this directory and stays as it is. The directory
    // need not exist (see Exists and Create).
    virtual dir_ptr OpenContainingDir(const char16_t*& path);
    // The deepest existing directory that the path leads to; `path` is advanced past the
    // components taken, so that it points at its end when the whole path names a directory.
    virtual dir_ptr OpenPath(const char16_t*& path);
    // Makes a subdirectory (with missing parents; one already there is fine) and opens it.
    virtual dir_ptr CreateDir(const std::u16string& name);
    // A special folder by kind: FILE_TEMP_DIRECTORY (149), the folder for temporary files.
    virtual dir_ptr OpenSpecialDir(file_type kind);

    // Entries.
    virtual iterator_ptr StatById(const file_identifier* id);
    virtual iterator_ptr Stat(const std::u16string& name);
    virtual iterator_ptr List();
    // An iterator that describes the directory itself.
    virtual iterator_ptr Self();

    // The directory's own name, or null; valid until the next call on the directory.
    virtual const char16_t* GetName();
    // 0 the same directory, 1 the other lies inside this one, 2 unrelated (the base: 2).
    virtual int Relation(const i_dir& other);
    // Orders two identifiers of this directory's entries; null ones first (the base treats
    // every identifier as null).
    virtual int CompareIds(const file_identifier* a, const file_identifier* b);
    // The base answers FILE_UNKNOWN_DRIVE.
    virtual file_type GetType();
    // The base takes "/" and "\" as separators and writes "\".
    virtual bool IsSeparator(char16_t c) const;
    virtual char16_t GetSeparator() const;
    // The directory's full path ending with a separator, to which a caller may append an
    // entry name; empty when it has none.
    virtual std::u16string GetPathText();
    // Whether the directory is there, and making it with its missing parents.
    virtual bool Exists();
    virtual bool Create();
    // Deletes a file; failures are recorded.
    virtual bool DeleteFile(const std::u16string& name);
    // Removes everything in the directory and, with REMOVE_WITH_SELF, the directory itself.
    // Entries that cannot be removed are passed over; only a directory that cannot be
    // opened is a failure.
    virtual bool RemoveTree(unsigned flags);

    // Change notification. The handler is called once, on the notification thread, after
    // the directory's entries change; RearmChangeNotification asks for the next change.
    // A null handler ends notification; once SetChangeHandler(null) returns (called on any
    // other thread than the notification thread) the handler is no longer being called.
    virtual void SetChangeHandler(notification* handler);
    virtual void RearmChangeNotification();

protected:
    // For directories: the error state tells the last operation.
    void Succeed() { m_error.error = Common::Error(); }
    void Fail(const Common::Error& error) { m_error.error = error; }
    // Records how an operation ended, success or failure; true for success.
    bool Settle(const Common::Error& outcome)
    {
        m_error.error = outcome;
        return outcome.IsSuccess();
    }
    void FailNotSupported(uint64_t site);
};

class i_dir::iterator : public virtual file_object {
public:
    // Moves to the next entry; at the end the iterator holds 0x40002. False when it holds
    // an error afterwards. The base fails with 0x4000e.
    virtual bool Next();
    // A new identifier of the current entry, or null.
    virtual std::unique_ptr<file_identifier> GetId();
    // The current entry's name, valid until the next call on the iterator; null when there
    // is no current entry.
    virtual const char16_t* GetName();
    // The base answers FILE_REGULAR.
    virtual file_type GetType();
    // The base answers SUBDIR_MAYBE.
    virtual subdir_existance GetSubdirExistence();
    // The size of a file in bytes (0 for others, and in the base).
    virtual uint64_t GetSize();
    // Modification, access and change times in milliseconds since 1970 UTC; false (the
    // base) when the iterator has none.
    virtual bool GetTimes(int64_t& modified, int64_t& accessed, int64_t& changed);
    // Whether the entry is hidden (a name that starts with "."; the base: false).
    virtual bool IsHidden();

    bool AtEnd() const { return GetErrorState().Code() == Common::FileError::kEndOfData; }
};

class i_dir::notification {
public:
    // Called with the directory that changed.
    virtual void Notify(i_dir& changed) = 0;
    virtual ~notification();

    // The count starts at 0: hold handlers in boost::intrusive_ptr.
    void AddRef() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept
    {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

protected:
    notification() = default;

private:
    std::atomic<uint32_t> m_count{0};
};

inline void intrusive_ptr_add_ref(i_dir::notification* n) { n->AddRef(); }
inline void intrusive_ptr_release(i_dir::notification* n) { n->Release(); }
