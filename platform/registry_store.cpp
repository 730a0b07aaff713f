#include "platform/registry_store.h"

#include "platform/impersonation.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace Platform {
namespace Registry {

namespace {

// How long a writer waits for another connection's transaction before it gives up.
const int kBusyTimeoutMs = 30000;
// Databases kept open while no key of theirs is open (most recently used first).
const size_t kKeptOpen = 8;
const uint32_t kErrorRegistryIoFailed = 1016;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"  // 0 for the root keys
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE (parent, fold));"
    "CREATE TABLE IF NOT EXISTS key_values ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE (key, fold));"
    "PRAGMA user_version = 1;";

// What the file system said of the last failed call of the connection, when it said that it
// takes no writes: ERROR_DISK_FULL, ERROR_WRITE_PROTECT; 0 otherwise.
uint32_t FileSystemRefusal(sqlite3* db)
{
    if (!db)
        return kErrorSuccess;
    const uint32_t err = Win32FromErrno(sqlite3_system_errno(db));
    return err == kErrorDiskFull || err == kErrorWriteProtect ? err : kErrorSuccess;
}

uint32_t MapSqlite(sqlite3* db, int rc, bool writing)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return kErrorSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kErrorBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return kErrorBadDb;
    case SQLITE_FULL: return kErrorDiskFull;
    default: break;
    }
    // The system's own word, where it refused for want of space or of a writable disk.
    if (uint32_t refused = FileSystemRefusal(db)) {
        const int primary = rc & 0xFF;
        if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY)
            return refused;
    }
    switch (rc & 0xFF) {
    case SQLITE_CANTOPEN: return kErrorCantOpen;
    case SQLITE_IOERR: return writing ? kErrorCantWrite : kErrorCantRead;
    case SQLITE_NOMEM: return kErrorNotEnoughMemory;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return kErrorAccessDenied;
    case SQLITE_TOOBIG: return kErrorInvalidParameter;
    default: return kErrorRegistryIoFailed;
    }
}

// Whether an open failed because the file system takes no writes now.
bool IsFileSystemRefusal(uint32_t err) { return err == kErrorDiskFull || err == kErrorWriteProtect; }

// A path as the path of an SQLite URI: every byte outside the unreserved set escaped.
std::string UriPath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
            c == '-' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool FileExists(const std::string& path, off_t* size = nullptr)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (size)
        *size = st.st_size;
    return true;
}

// Whether the connection's database holds the tables of this store at its version.
bool HasSchema(sqlite3* db, int& rc)
{
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db,
                            "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                            "name IN ('keys', 'key_values')), user_version FROM pragma_user_version;",
                            -1, &stmt, nullptr);
    bool has = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            has = sqlite3_column_int(stmt, 0) == 2 && sqlite3_column_int(stmt, 1) == 1;
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return has;
}

void CloseConnection(sqlite3*& db)
{
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
}

}  // namespace

// One database file and the connection to it, made for reading and writing. Where the file
// system takes no writes (it is full, or mounted read-only) and the store exists, each call
// opens it anew: first for writing, so that the store is whole again as soon as the file
// system takes writes, failing that for reading alone, and a write then answers why the
// file system refused. A connection for reading alone goes at the end of its call: it may
// hold an index of the log that no writer can build on while it is open.
class Database {
public:
    explicit Database(const std::string& file) : m_file(file) {}
    ~Database() { CloseConnection(m_db); }

    // Whether the store can be used at all (a connection for reading alone goes at once).
    uint32_t Open()
    {
        uint32_t err = Connect(false);
        EndCall();
        return err;
    }

    // Under the lock, at the start of each call: success when the connection serves the
    // call (a write needs one that takes writes), else why not.
    uint32_t BeginCall(bool write)
    {
        if (m_db && m_refusal == kErrorSuccess)
            return kErrorSuccess;
        return Connect(write);
    }
    // Under the lock, at the end of each call.
    void EndCall()
    {
        if (m_refusal != kErrorSuccess)
            CloseConnection(m_db);
    }

    sqlite3* Handle() const { return m_db; }
    const std::string& File() const { return m_file; }
    std::mutex& Lock() { return m_lock; }

private:
    uint32_t Connect(bool write)
    {
        CloseConnection(m_db);
        uint32_t err = OpenForWriting(m_db);
        if (err == kErrorSuccess || !IsFileSystemRefusal(err)) {
            m_refusal = kErrorSuccess;
            return err;
        }
        m_refusal = err;
        if (write || OpenForReading(m_db) != kErrorSuccess)
            return err;
        return kErrorSuccess;
    }

    uint32_t OpenForWriting(sqlite3*& db)
    {
        // The file is made private before SQLite creates it with the default mode.
        int fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            int err = errno;
            return err == ENOENT ? kErrorPathNotFound : Win32FromErrno(err);
        }
        ::close(fd);
        int rc = sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        Configure(db);
        // The encoding takes effect only on a new, empty database; strings then pass in
        // and out as UTF-16 without conversion.
        const char* setup[] = {
            "PRAGMA encoding = 'UTF-16le';",
            "PRAGMA journal_mode = WAL;",
            "PRAGMA synchronous = NORMAL;",
            "PRAGMA foreign_keys = ON;",
        };
        for (const char* sql : setup)
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        // The tables are made once: a store that has them is not written on opening, so
        // that it opens on a full disk too.
        if (rc == SQLITE_OK && !HasSchema(db, rc) && rc == SQLITE_OK) {
            rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK)
                    rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
                if (rc != SQLITE_OK)
                    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            }
        }
        if (rc == SQLITE_OK)
            return kErrorSuccess;
        const uint32_t err = MapSqlite(db, rc, true);
        CloseConnection(db);
        return err;
    }

    // A connection that only reads, for a store whose file system takes no writes. SQLite
    // then keeps the index of the write-ahead log in its own memory (readonly_shm) where it
    // cannot share it; that needs the index file to exist, which is made empty when it is
    // missing. On a read-only file system where it cannot be made, a store whose log is
    // empty is read as it lies (immutable); one with a log it cannot index is not opened.
    uint32_t OpenForReading(sqlite3*& db)
    {
        if (!FileExists(m_file))
            return kErrorFileNotFound;
        const std::string index = m_file + "-shm";
        std::string uri = "file:" + UriPath(m_file) + "?mode=ro&readonly_shm=1";
        if (!FileExists(index)) {
            int fd = ::open(index.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
            } else {
                off_t logSize = 0;
                if (FileExists(m_file + "-wal", &logSize) && logSize > 0)
                    return Win32FromErrno(errno);
                uri = "file:" + UriPath(m_file) + "?mode=ro&immutable=1";
            }
        }
        int rc =
            sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        Configure(db);
        if (rc == SQLITE_OK && !HasSchema(db, rc) && rc == SQLITE_OK)
            rc = SQLITE_CANTOPEN;  // nothing to read, and no tables can be made here
        if (rc == SQLITE_OK)
            return kErrorSuccess;
        const uint32_t err = MapSqlite(db, rc, false);
        CloseConnection(db);
        return err;
    }

    static void Configure(sqlite3* db)
    {
        // Null when SQLite had no memory for the connection: the calls then do nothing.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db, 0);
    }

    std::string m_file;
    sqlite3* m_db = nullptr;
    // Why the store reads only; success while it takes writes.
    uint32_t m_refusal = kErrorSuccess;
    std::mutex m_lock;
};

namespace {

std::mutex g_cacheLock;
std::list<std::shared_ptr<Database>> g_recent;
std::list<std::weak_ptr<Database>> g_all;

uint32_t GetDatabase(const std::string& file, std::shared_ptr<Database>& out)
{
    std::lock_guard<std::mutex> guard(g_cacheLock);
    for (auto it = g_recent.begin(); it != g_recent.end(); ++it) {
        if ((*it)->File() == file) {
            out = *it;
            g_recent.splice(g_recent.begin(), g_recent, it);
            return kErrorSuccess;
        }
    }
    for (auto it = g_all.begin(); it != g_all.end();) {
        std::shared_ptr<Database> db = it->lock();
        if (!db) {
            it = g_all.erase(it);
            continue;
        }
        if (db->File() == file) {
            out = db;
            g_recent.push_front(db);
            if (g_recent.size() > kKeptOpen)
                g_recent.pop_back();
            return kErrorSuccess;
        }
        ++it;
    }
    auto db = std::make_shared<Database>(file);
    uint32_t err = db->Open();
    if (err != kErrorSuccess)
        return err;
    g_all.push_back(db);
    g_recent.push_front(db);
    if (g_recent.size() > kKeptOpen)
        g_recent.pop_back();
    out = db;
    return kErrorSuccess;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK; }
    int Error() const { return m_rc; }

    Statement& Int(int i, int64_t v)
    {
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement& Text(int i, const std::u16string& s)
    {
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_text16(m_stmt, i, s.c_str(), static_cast<int>(s.size() * 2), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Blob(int i, const uint8_t* data, size_t size)
    {
        static const uint8_t kEmpty = 0;
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_blob64(m_stmt, i, size ? data : &kEmpty, size, SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step()
    {
        if (m_rc != SQLITE_OK)
            return m_rc;
        int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            m_rc = rc;
        return rc;
    }
    int64_t ColumnInt(int c) const { return sqlite3_column_int64(m_stmt, c); }
    std::u16string ColumnText(int c) const
    {
        const void* p = sqlite3_column_text16(m_stmt, c);
        int bytes = sqlite3_column_bytes16(m_stmt, c);
        if (!p)
            return std::u16string();
        return std::u16string(static_cast<const char16_t*>(p), static_cast<size_t>(bytes) / 2);
    }
    std::vector<uint8_t> ColumnBlob(int c) const
    {
        const void* p = sqlite3_column_blob(m_stmt, c);
        int bytes = sqlite3_column_bytes(m_stmt, c);
        if (!p || bytes <= 0)
            return std::vector<uint8_t>();
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return std::vector<uint8_t>(b, b + bytes);
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// One transaction; rolled back unless committed.
class Transaction {
public:
    // Nothing begins without `begin`.
    Transaction(sqlite3* db, bool write, bool begin = true) : m_db(db), m_write(write)
    {
        if (!begin)
            return;
        m_rc = sqlite3_exec(db, write ? "BEGIN IMMEDIATE;" : "BEGIN;", nullptr, nullptr, nullptr);
        m_open = m_rc == SQLITE_OK;
    }
    ~Transaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    uint32_t Begun() const { return MapSqlite(m_db, m_rc, m_write); }
    uint32_t Commit()
    {
        int rc = sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            m_open = false;
        return MapSqlite(m_db, rc, m_write);
    }

private:
    sqlite3* m_db;
    bool m_write;
    bool m_open = false;
    int m_rc = SQLITE_OK;
};

// Splits "A\B\C" into its elements. A trailing backslash is allowed; a leading one, an
// empty element or an element that is too long is not.
uint32_t SplitPath(const std::u16string& path, std::vector<std::u16string>& parts)
{
    parts.clear();
    if (path.empty())
        return kErrorSuccess;
    size_t end = path.size();
    if (path[end - 1] == u'\\')
        --end;
    size_t start = 0;
    while (start <= end) {
        size_t slash = path.find(u'\\', start);
        if (slash == std::u16string::npos || slash > end)
            slash = end;
        if (slash == start || slash - start > kMaxKeyNameLength)
            return kErrorBadPathname;
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return kErrorSuccess;
}

}  // namespace

std::u16string FoldName(const std::u16string& name)
{
    std::u16string out;
    out.reserve(name.size());
    const UChar* s = reinterpret_cast<const UChar*>(name.data());
    int32_t length = static_cast<int32_t>(name.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(s, i, length, c);
        UChar32 u = u_toupper(c);
        if (U_IS_BMP(u)) {
            out.push_back(static_cast<char16_t>(u));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(u)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(u)));
        }
    }
    return out;
}

// What the functions below may see of a key.
struct Access {
    static const std::shared_ptr<Database>& Db(const Key& k) { return k.m_db; }
    static int64_t Id(const Key& k) { return k.m_id; }
    static void Set(Key& k, const std::shared_ptr<Database>& db, int64_t id, bool writable, const std::u16string& path)
    {
        k.m_db = db;
        k.m_id = id;
        k.m_writable = writable;
        k.m_path = path;
    }
};

Key::Key() = default;
Key::~Key() = default;
Key::Key(const Key&) = default;
Key& Key::operator=(const Key&) = default;

std::string Key::File() const { return m_db ? m_db->File() : std::string(); }

void Key::Close()
{
    m_db.reset();
    m_id = 0;
    m_writable = false;
    m_path.clear();
}

namespace {

// Everything a call works on, with the database locked and connected (Database::BeginCall)
// and the thread's file access the process's for the duration.
class Call {
public:
    Call(const std::shared_ptr<Database>& db, bool write) : m_db(db), m_guard(m_db ? &m_db->Lock() : nullptr)
    {
        m_ready = m_db ? m_db->BeginCall(write) : kErrorInvalidHandle;
    }
    Call(const Key& key, bool write) : Call(Access::Db(key), write) {}
    ~Call()
    {
        if (m_db)
            m_db->EndCall();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    sqlite3* Db() const { return m_db->Handle(); }
    // Success, or why the call cannot be served.
    uint32_t Ready() const { return m_ready; }

private:
    struct OptionalLock {
        explicit OptionalLock(std::mutex* m) : m_mutex(m)
        {
            if (m_mutex)
                m_mutex->lock();
        }
        ~OptionalLock()
        {
            if (m_mutex)
                m_mutex->unlock();
        }
        std::mutex* m_mutex;
    };
    ProcessFileAccessScope m_files;
    std::shared_ptr<Database> m_db;
    OptionalLock m_guard;
    uint32_t m_ready = kErrorSuccess;
};

// Finds a child key; 0 when there is none.
uint32_t FindChild(sqlite3* db, int64_t parent, const std::u16string& name, int64_t& id, std::u16string& stored)
{
    Statement q(db, "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2;");
    q.Int(1, parent).Text(2, FoldName(name));
    int rc = q.Step();
    if (rc == SQLITE_ROW) {
        id = q.ColumnInt(0);
        stored = q.ColumnText(1);
        return kErrorSuccess;
    }
    id = 0;
    return rc == SQLITE_DONE ? kErrorSuccess : MapSqlite(db, rc, false);
}

uint32_t KeyExists(sqlite3* db, int64_t id)
{
    Statement q(db, "SELECT 1 FROM keys WHERE id = ?1;");
    q.Int(1, id);
    int rc = q.Step();
    if (rc == SQLITE_ROW)
        return kErrorSuccess;
    return rc == SQLITE_DONE ? kErrorKeyDeleted : MapSqlite(db, rc, false);
}

// One operation on an open key: the database lock, a transaction, and the check that the
// key still exists (another handle may have deleted it).
class KeyCall {
public:
    KeyCall(const Key& key, bool write) : m_call(key, write), m_txn(m_call.Db(), write, m_call.Ready() == kErrorSuccess)
    {
        m_err = m_call.Ready();
        if (m_err == kErrorSuccess)
            m_err = m_txn.Begun();
        if (m_err == kErrorSuccess)
            m_err = KeyExists(m_call.Db(), Access::Id(key));
    }
    uint32_t Status() const { return m_err; }
    sqlite3* Db() const { return m_call.Db(); }
    uint32_t Commit() { return m_txn.Commit(); }

private:
    Call m_call;
    Transaction m_txn;
    uint32_t m_err;
};

// Walks `parts` from `id`; on success `id` and `path` are those of the last element.
uint32_t Walk(sqlite3* db, const std::vector<std::u16string>& parts, int64_t& id, std::u16string& path)
{
    for (const std::u16string& part : parts) {
        int64_t child = 0;
        std::u16string stored;
        uint32_t err = FindChild(db, id, part, child, stored);
        if (err != kErrorSuccess)
            return err;
        if (child == 0)
            return kErrorFileNotFound;
        id = child;
        path += u"\\" + stored;
    }
    return kErrorSuccess;
}

uint32_t InsertKey(sqlite3* db, int64_t parent, const std::u16string& name, int64_t& id)
{
    Statement ins(db, "INSERT INTO keys (parent, name, fold) VALUES (?1, ?2, ?3);");
    ins.Int(1, parent).Text(2, name).Text(3, FoldName(name));
    int rc = ins.Step();
    if (rc != SQLITE_DONE)
        return MapSqlite(db, rc, true);
    id = sqlite3_last_insert_rowid(db);
    return kErrorSuccess;
}

// Walks `parts` as Walk does, making the keys that are missing; `made` tells whether the
// last element was made.
uint32_t WalkCreating(sqlite3* db, const std::vector<std::u16string>& parts, int64_t& id, std::u16string& path,
                      bool& made)
{
    made = false;
    for (const std::u16string& part : parts) {
        int64_t child = 0;
        std::u16string stored;
        uint32_t err = FindChild(db, id, part, child, stored);
        if (err != kErrorSuccess)
            return err;
        made = child == 0;
        if (made) {
            if ((err = InsertKey(db, id, part, child)) != kErrorSuccess)
                return err;
            stored = part;
        }
        id = child;
        path += u"\\" + stored;
    }
    return kErrorSuccess;
}

uint32_t DeleteSubtree(sqlite3* db, int64_t id, bool keepTop)
{
    // Values go with their keys (ON DELETE CASCADE).
    Statement del(db,
                  "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                  "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) "
                  "DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND (?2 = 0 OR id <> ?1);");
    del.Int(1, id).Int(2, keepTop ? 1 : 0);
    int rc = del.Step();
    if (rc != SQLITE_DONE)
        return MapSqlite(db, rc, true);
    if (keepTop) {
        Statement vals(db, "DELETE FROM key_values WHERE key = ?1;");
        vals.Int(1, id);
        rc = vals.Step();
        if (rc != SQLITE_DONE)
            return MapSqlite(db, rc, true);
    }
    return kErrorSuccess;
}

std::u16string UserHiveName()
{
    std::string text = "S-1-22-1-" + std::to_string(::geteuid());
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::string DefaultFile() { return StatePath("registry.db"); }

uint32_t OpenRoot(uint32_t root, bool writable, Key& out) { return OpenRoot(DefaultFile(), root, writable, out); }

uint32_t OpenRoot(const std::string& file, uint32_t root, bool writable, Key& out)
{
    out.Close();
    std::vector<std::u16string> parts;
    switch (root) {
    case kLocalMachine: parts = {u"HKEY_LOCAL_MACHINE"}; break;
    case kUsers: parts = {u"HKEY_USERS"}; break;
    case kCurrentUser: parts = {u"HKEY_USERS", UserHiveName()}; break;
    default: return kErrorInvalidHandle;
    }
    ProcessFileAccessScope files;
    std::shared_ptr<Database> db;
    uint32_t err = GetDatabase(file, db);
    if (err != kErrorSuccess)
        return err;

    // The root keys always exist; they are made on first use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool write = attempt == 1;
        Call call(db, write);
        if ((err = call.Ready()) != kErrorSuccess)
            return err;
        Transaction txn(call.Db(), write);
        if ((err = txn.Begun()) != kErrorSuccess)
            return err;
        int64_t id = 0;
        std::u16string path;
        bool made = false;
        err = write ? WalkCreating(call.Db(), parts, id, path, made) : Walk(call.Db(), parts, id, path);
        if (!write && err == kErrorFileNotFound)
            continue;  // the second pass makes it, under a write transaction
        if (err != kErrorSuccess)
            return err;
        if ((err = txn.Commit()) != kErrorSuccess)
            return err;
        // The path without its leading separator; the current user's hive is named by what
        // the caller asked for.
        Access::Set(out, db, id, writable,
                    root == kCurrentUser ? std::u16string(u"HKEY_CURRENT_USER") : path.substr(1));
        return kErrorSuccess;
    }
    return kErrorRegistryIoFailed;
}

uint32_t OpenKey(const Key& base, const std::u16string& path, bool writable, Key& out)
{
    if (!base.IsOpen())
        return kErrorInvalidHandle;
    std::vector<std::u16string> parts;
    uint32_t err = SplitPath(path, parts);
    if (err != kErrorSuccess)
        return err;
    KeyCall call(base, false);
    if ((err = call.Status()) != kErrorSuccess)
        return err;
    int64_t id = Access::Id(base);
    std::u16string full = base.Path();
    if ((err = Walk(call.Db(), parts, id, full)) != kErrorSuccess)
        return err;
    call.Commit();
    Access::Set(out, Access::Db(base), id, writable, full);
    return kErrorSuccess;
}

uint32_t CreateKey(const Key& base, const std::u16string& path, Key& out, bool* created)
{
    if (created)
        *created = false;
    if (!base.IsOpen())
        return kErrorInvalidHandle;
    if (!base.IsWritable())
        return kErrorAccessDenied;
    std::vector<std::u16string> parts;
    uint32_t err = SplitPath(path, parts);
    if (err != kErrorSuccess)
        return err;
    KeyCall call(base, true);
    if ((err = call.Status()) != kErrorSuccess)
        return err;
    int64_t id = Access::Id(base);
    std::u16string full = base.Path();
    bool made = false;
    if ((err = WalkCreating(call.Db(), parts, id, full, made)) != kErrorSuccess)
        return err;
    if ((err = call.Commit()) != kErrorSuccess)
        return err;
    if (created)
        *created = made;
    Access::Set(out, Access::Db(base), id, true, full);
    return kErrorSuccess;
}

namespace {

uint32_t DeleteImpl(const Key& base, const std::u16string& path, bool tree)
{
    if (!base.IsOpen())
        return kErrorInvalidHandle;
    if (!base.IsWritable())
        return kErrorAccessDenied;
    std::vector<std::u16string> parts;
    uint32_t err = SplitPath(path, parts);
    if (err != kErrorSuccess)
        return err;
    KeyCall call(base, true);
    if ((err = call.Status()) != kErrorSuccess)
        return err;
    sqlite3* db = call.Db();
    int64_t id = Access::Id(base);
    std::u16string full;
    if ((err = Walk(db, parts, id, full)) != kErrorSuccess)
        return err;

    Statement parent(db, "SELECT parent FROM keys WHERE id = ?1;");
    parent.Int(1, id);
    if (parent.Step() != SQLITE_ROW)
        return MapSqlite(db, parent.Error(), false);
    const bool isRoot = parent.ColumnInt(0) == 0;
    if (tree) {
        // An empty path clears the key itself and keeps it (a root key too).
        if ((err = DeleteSubtree(db, id, parts.empty())) != kErrorSuccess)
            return err;
    } else {
        if (isRoot)
            return kErrorAccessDenied;
        Statement children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1;");
        children.Int(1, id);
        int rc = children.Step();
        if (rc == SQLITE_ROW)
            return kErrorAccessDenied;
        if (rc != SQLITE_DONE)
            return MapSqlite(db, rc, false);
        if ((err = DeleteSubtree(db, id, false)) != kErrorSuccess)
            return err;
    }
    return call.Commit();
}

}  // namespace

uint32_t DeleteKey(const Key& base, const std::u16string& path) { return DeleteImpl(base, path, false); }

uint32_t DeleteTree(const Key& base, const std::u16string& path) { return DeleteImpl(base, path, true); }

uint32_t EnumKey(const Key& key, uint32_t index, std::u16string& name)
{
    if (!key.IsOpen())
        return kErrorInvalidHandle;
    KeyCall call(key, false);
    if (uint32_t err = call.Status())
        return err;
    Statement q(call.Db(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2;");
    q.Int(1, Access::Id(key)).Int(2, index);
    int rc = q.Step();
    if (rc == SQLITE_DONE)
        return kErrorNoMoreItems;
    if (rc != SQLITE_ROW)
        return MapSqlite(call.Db(), rc, false);
    name = q.ColumnText(0);
    return kErrorSuccess;
}

uint32_t EnumValue(const Key& key, uint32_t index, std::u16string& name, uint32_t* type, std::vector<uint8_t>* data)
{
    if (!key.IsOpen())
        return kErrorInvalidHandle;
    KeyCall call(key, false);
    if (uint32_t err = call.Status())
        return err;
    Statement q(call.Db(), "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2;");
    q.Int(1, Access::Id(key)).Int(2, index);
    int rc = q.Step();
    if (rc == SQLITE_DONE)
        return kErrorNoMoreItems;
    if (rc != SQLITE_ROW)
        return MapSqlite(call.Db(), rc, false);
    name = q.ColumnText(0);
    if (type)
        *type = static_cast<uint32_t>(q.ColumnInt(1));
    if (data)
        *data = q.ColumnBlob(2);
    return kErrorSuccess;
}

uint32_t QueryValue(const Key& key, const std::u16string& name, uint32_t* type, std::vector<uint8_t>* data)
{
    if (!key.IsOpen())
        return kErrorInvalidHandle;
    if (name.size() > kMaxValueNameLength)
        return kErrorFileNotFound;
    KeyCall call(key, false);
    if (uint32_t err = call.Status())
        return err;
    Statement q(call.Db(), "SELECT type, data FROM key_values WHERE key = ?1 AND fold = ?2;");
    q.Int(1, Access::Id(key)).Text(2, FoldName(name));
    int rc = q.Step();
    if (rc == SQLITE_DONE)
        return kErrorFileNotFound;
    if (rc != SQLITE_ROW)
        return MapSqlite(call.Db(), rc, false);
    if (type)
        *type = static_cast<uint32_t>(q.ColumnInt(0));
    if (data)
        *data = q.ColumnBlob(1);
    return kErrorSuccess;
}

namespace {

std::function<uint32_t(size_t)>& ValueWriteFault()
{
    static std::function<uint32_t(size_t)> fault;
    return fault;
}

// Writes one value inside the caller's transaction.
uint32_t PutValue(sqlite3* db, int64_t key, const ValueWrite& value)
{
    // An existing value keeps its row, and so its place in the enumeration, and its name.
    Statement upd(db, "UPDATE key_values SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2;");
    upd.Int(1, key).Text(2, FoldName(value.name)).Int(3, value.type).Blob(4, value.data.data(), value.data.size());
    int rc = upd.Step();
    if (rc != SQLITE_DONE)
        return MapSqlite(db, rc, true);
    if (sqlite3_changes(db) == 0) {
        Statement ins(db, "INSERT INTO key_values (key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5);");
        ins.Int(1, key).Text(2, value.name).Text(3, FoldName(value.name)).Int(4, value.type).Blob(5, value.data.data(),
                                                                                                 value.data.size());
        rc = ins.Step();
        if (rc != SQLITE_DONE)
            return MapSqlite(db, rc, true);
    }
    return kErrorSuccess;
}

}  // namespace

void SetValueWriteFaultForTesting(std::function<uint32_t(size_t)> fault) { ValueWriteFault() = std::move(fault); }

uint32_t SetValue(const Key& key, const std::u16string& name, uint32_t type, const uint8_t* data, size_t size)
{
    if (size && !data)
        return kErrorInvalidParameter;
    std::vector<ValueWrite> one(1);
    one[0].name = name;
    one[0].type = type;
    one[0].data.assign(data, data + size);
    return SetValues(key, one);
}

uint32_t SetValues(const Key& key, const std::vector<ValueWrite>& values)
{
    if (!key.IsOpen())
        return kErrorInvalidHandle;
    if (!key.IsWritable())
        return kErrorAccessDenied;
    for (const ValueWrite& value : values)
        if (value.name.size() > kMaxValueNameLength)
            return kErrorInvalidParameter;
    KeyCall call(key, true);
    if (uint32_t err = call.Status())
        return err;
    for (size_t i = 0; i < values.size(); ++i) {
        if (ValueWriteFault()) {
            if (uint32_t err = ValueWriteFault()(i))
                return err;  // the transaction rolls back: nothing of the call is kept
        }
        if (uint32_t err = PutValue(call.Db(), Access::Id(key), values[i]))
            return err;
    }
    return call.Commit();
}

uint32_t DeleteValue(const Key& key, const std::u16string& name)
{
    if (!key.IsOpen())
        return kErrorInvalidHandle;
    if (!key.IsWritable())
        return kErrorAccessDenied;
    KeyCall call(key, true);
    if (uint32_t err = call.Status())
        return err;
    sqlite3* db = call.Db();
    Statement del(db, "DELETE FROM key_values WHERE key = ?1 AND fold = ?2;");
    del.Int(1, Access::Id(key)).Text(2, FoldName(name));
    int rc = del.Step();
    if (rc != SQLITE_DONE)
        return MapSqlite(db, rc, true);
    if (sqlite3_changes(db) == 0)
        return kErrorFileNotFound;
    return call.Commit();
}

uint32_t QueryInfo(const Key& key, KeyInfo& info)
{
    info = KeyInfo();
    if (!key.IsOpen())
        return kErrorInvalidHandle;
    KeyCall call(key, false);
    if (uint32_t err = call.Status())
        return err;
    // In a UTF-16 database a text's bytes are twice its code units.
    Statement k(call.Db(),
                "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?1;");
    k.Int(1, Access::Id(key));
    if (k.Step() != SQLITE_ROW)
        return MapSqlite(call.Db(), k.Error(), false);
    info.subkeys = static_cast<uint32_t>(k.ColumnInt(0));
    info.maxSubkeyNameLength = static_cast<uint32_t>(k.ColumnInt(1) / 2);
    Statement v(call.Db(),
                "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), coalesce(max(length(data)), 0) "
                "FROM key_values WHERE key = ?1;");
    v.Int(1, Access::Id(key));
    if (v.Step() != SQLITE_ROW)
        return MapSqlite(call.Db(), v.Error(), false);
    info.values = static_cast<uint32_t>(v.ColumnInt(0));
    info.maxValueNameLength = static_cast<uint32_t>(v.ColumnInt(1) / 2);
    info.maxValueDataSize = static_cast<uint32_t>(v.ColumnInt(2));
    return kErrorSuccess;
}

}  // namespace Registry
}  // namespace Platform
