#pragma once
// The file objects of the file layer: every file keeps its error, and the first failure
// sticks. While a file holds a failure its reads, writes and flushes do nothing and report
// that failure; position and size queries still act. A file object is used by one thread at
// a time.
//
//   file_object          the error slot, the control operation and the path
//   i_file               reads                     (virtual base file_object)
//   o_file               writes and flushes        (virtual base file_object)
//   raccess_file         a position and a size     (virtual base file_object)
//   ro_file              i_file + raccess_file: a readable file with a position
//   rio_file             ro_file + o_file: readable, writable, resizable
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {
namespace FileError {

// Codes of the file layer (component 4).
enum : uint32_t {
    kNoInput = 0x40001,        // a copy without an input file
    kEndOfData = 0x40002,      // a short read; also the end of a listing
    kNoOutput = 0x40003,       // a write without an output file (text 1016)
    kShortWrite = 0x40004,     // a failed or short write, a full disk (text 988)
    kIoFailure = 0x40005,      // a system call failed for another reason
    kOutOfMemory = 0x40006,    // (text 1004)
    kInvalidArgument = 0x40007,
    kCannotCreate = 0x4000a,   // a file or entry that cannot be made as named (text 985)
    kCorrupt = 0x4000d,        // data that is not what its format says (text 984)
    kNotSupported = 0x4000e,   // an operation the object does not offer (text 1014)
    kNotFound = 0x40011,       // (text 999)
    kExists = 0x40013,         // (text 977)
    kAccessDenied = 0x40014,
};

// Catalogue numbers of the texts above.
enum : uint32_t {
    kTextWriteFailed = 1016,
    kTextNoSpace = 988,
    kTextOutOfMemory = 1004,
    kTextCorrupt = 984,
    kTextCannotCreate = 985,
    kTextNotSupported = 1014,
    kTextNotFound = 999,
    kTextExists = 977,
};

// An error of the file layer: the catalogue text of the code when it has one, else the
// narrow text given.
Error Make(uint64_t site, uint32_t code, const char* fallbackText = nullptr);

// The error of a failed system call: the code that fits the Win32 error number, the
// catalogue text of that code (else the call's name), the parameters "call" and, when
// given, "path", and the system error attached as the reason.
Error FromSystem(uint64_t site, const char* call, uint32_t win32Error, const std::u16string& path = {});

}  // namespace FileError
}  // namespace Common

class file_object {
public:
    file_object() = default;
    file_object(const file_object&) = delete;
    file_object& operator=(const file_object&) = delete;
    virtual ~file_object();

    // A request whose record starts with four bytes that name it. The default answers the
    // held failure, or records and answers a new 0x4000e: no request is supported.
    virtual Common::Error Control(const void* request);

    // The path of the file, empty when it has none.
    virtual std::u16string GetPath() const;

    // The held error: the first failure since the last TakeError, or success.
    const Common::Error& GetErrorState() const noexcept { return m_error.error; }
    bool HasError() const noexcept { return m_error.error.IsFailure(); }
    // The held failure; a file that holds none answers a new 0x4000e, so that a caller
    // which throws this after a failed operation never throws success.
    Common::Error GetError() const;
    // Records a failure unless one is held already; returns the held error.
    const Common::Error& SetError(const Common::Error& error);
    // Moves the held error out and leaves success behind.
    Common::Error TakeError();
    Common::ErrorHolder& ErrorSlot() noexcept { return m_error; }

protected:
    Common::ErrorHolder m_error;
};

class i_file : public virtual file_object {
public:
    // Reads up to `size` bytes and returns the count: fewer only at the end of the data or
    // on a failure, which the file then holds. Reads nothing while a failure is held.
    virtual size_t read(void* buffer, size_t size) = 0;
};

class o_file : public virtual file_object {
public:
    // Writes `size` bytes and returns the count written; a failure is recorded in the file.
    // Writes nothing while a failure is held.
    virtual size_t write(const void* data, size_t size) = 0;
    // Pushes what is buffered to the device, or completes the stream the file writes.
    virtual void flush() = 0;

    // Writes all bytes; when the file holds no failure yet and fewer bytes went out, it
    // records 0x40004 (text 988). Nothing is thrown: the file's error tells.
    void write_checked(const void* data, size_t size);
    // The same, but the held failure (the new one or an earlier one) is thrown.
    void write_checked_or_throw(const void* data, size_t size);
};

class raccess_file : public virtual file_object {
public:
    enum origin {
        from_begin,
        from_current,
        from_end,
    };
    // Moves the position; a failure is recorded (unless one is held) and answered false.
    virtual bool seek(int64_t offset, origin from = from_begin) = 0;
    virtual uint64_t position() const = 0;
    // The size in bytes; 0 with a recorded failure when it cannot be had.
    virtual uint64_t size() = 0;

    bool rewind() { return seek(0, from_begin); }
};

class ro_file : public i_file, public raccess_file {};

class rio_file : public ro_file, public o_file {
public:
    // Cuts or extends the file to `size` bytes; the position stays. The default records
    // 0x4000e: the file cannot be resized.
    virtual bool set_size(uint64_t size);
    bool truncate() { return set_size(0); }
};
