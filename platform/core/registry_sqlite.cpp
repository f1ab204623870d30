// The registry on SQLite. One table of values keyed by root, folded key path
// and folded value name; the original spellings are kept beside them. The
// store is shared by every process of the product: WAL lets readers and one
// writer work at once, the busy timeout makes writers queue instead of
// failing, and every set is its own committed transaction. Names and data
// only ever reach SQLite as bound parameters.
//
// Secrets: freed space is overwritten (secure_delete, set here rather than
// trusted to the build of SQLite), and after a sealed value is written or
// any value deleted the journal is copied into the store and truncated, so
// that the clear text of an earlier version is left neither in the store
// nor in its journal. The store and its journal files are the user's alone
// (0600).

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/device_folder.h"
#include "platform/core/open_beneath.h"
#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/wide_text.h"

struct reg_key {
    reg_root root;
    std::u16string path; // folded, without outer backslashes
    sqlite3* db;
};

namespace {

constexpr int kBusyTimeoutMs = 20000;

// One connection per store and process. A child made by fork must not use
// its parent's connections, so they are forgotten (never closed: closing
// would disturb the parent's locks) when the process id changes.
// The connections live until the process ends, as the threads that use
// them may; the map is therefore never destroyed.
std::mutex g_mutex;
auto& g_stores = *new std::map<std::string, sqlite3*>;
pid_t g_pid = 0;

// Stores are marked with the folding their names were stored under: 0 is
// the folding of earlier builds, 1 the Unicode simple folding of wide_fold.
constexpr int kFoldVersion = 1;

const char* kSchema = "PRAGMA secure_delete=ON;"
                      "PRAGMA journal_mode=WAL;"
                      "PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS reg_value("
                      " root INTEGER NOT NULL,"
                      " key_fold BLOB NOT NULL,"
                      " name_fold BLOB NOT NULL,"
                      " name BLOB NOT NULL,"
                      " type INTEGER NOT NULL,"
                      " data BLOB NOT NULL,"
                      " PRIMARY KEY(root, key_fold, name_fold));";

// Makes the store file 0600 before SQLite creates it with its own default
// mode (which its journal files then copy), and tightens the files an
// earlier build left readable by others. A file that is a link or not the
// user's is refused.
bool prepare_file(int dir, const char* name, bool create) {
    int fd = open_beneath(dir, name, O_RDWR | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return !create && errno == ENOENT;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    return ok;
}

bool prepare_files(const std::string& root) {
    int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool ok = prepare_file(dir, "registry.db", true) &&
              prepare_file(dir, "registry.db-wal", false) &&
              prepare_file(dir, "registry.db-shm", false);
    ::close(dir);
    return ok;
}

int user_version(sqlite3* db) {
    sqlite3_stmt* q = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        version = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return version;
}

std::u16string blob_text(sqlite3_stmt* q, int column) {
    auto bytes = static_cast<const char16_t*>(sqlite3_column_blob(q, column));
    int size = sqlite3_column_bytes(q, column);
    return bytes ? std::u16string(bytes, static_cast<std::size_t>(size) / 2) : std::u16string();
}

// Folds the names of a store written by an earlier build anew. The value
// names are folded again from their original spelling; key paths were
// kept only folded, and folding the old folding again gives the same as
// folding the original would. Two names that were apart and now fold alike
// become one: the value met last in the table is kept.
bool migrate_folding(sqlite3* db) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    if (user_version(db) < kFoldVersion) {
        sqlite3_stmt* rows = nullptr;
        sqlite3_stmt* update = nullptr;
        ok = sqlite3_prepare_v2(db, "SELECT rowid, key_fold, name FROM reg_value ORDER BY rowid",
                                -1, &rows, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v2(db,
                                "UPDATE OR REPLACE reg_value SET key_fold = ?1, name_fold = ?2"
                                " WHERE rowid = ?3",
                                -1, &update, nullptr) == SQLITE_OK;
        int rc = SQLITE_DONE;
        while (ok && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
            sqlite3_int64 rowid = sqlite3_column_int64(rows, 0);
            std::u16string key = wide_fold(blob_text(rows, 1));
            std::u16string name = wide_fold(blob_text(rows, 2));
            sqlite3_reset(update);
            sqlite3_bind_blob(update, 1, key.data(), static_cast<int>(key.size() * 2),
                              SQLITE_TRANSIENT);
            sqlite3_bind_blob(update, 2, name.data(), static_cast<int>(name.size() * 2),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int64(update, 3, rowid);
            ok = sqlite3_step(update) == SQLITE_DONE;
        }
        ok = ok && rc == SQLITE_DONE;
        sqlite3_finalize(rows);
        sqlite3_finalize(update);
        ok = ok &&
             sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    return ok;
}

// Why the last open of a store failed: a file that is no store (SQLite says
// so) is told apart from one that could not be reached.
std::atomic<bool> g_last_open_damaged{false};

bool is_damage(int code) {
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

sqlite3* open_store(const std::string& root, const std::string& path) {
    g_last_open_damaged = false;
    if (!prepare_files(root))
        return nullptr;
    sqlite3* db = nullptr;
    int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        g_last_open_damaged = is_damage(sqlite3_errcode(db));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        (user_version(db) < kFoldVersion && !migrate_folding(db))) {
        g_last_open_damaged = is_damage(sqlite3_extended_errcode(db));
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Copies the journal into the store and empties it. It waits (busy
// timeout) for readers of other processes; when they hold on longer, the
// journal is emptied at the next change instead.
std::atomic<bool> g_journal_dirty{false};

void truncate_journal(sqlite3* db) {
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    g_journal_dirty.store(rc != SQLITE_OK);
}

std::string store_path(const std::string& root) {
    return root.empty() ? std::string() : (std::filesystem::path(root) / "registry.db").string();
}

sqlite3* store() {
    std::string root = device_root();
    if (root.empty())
        return nullptr;
    std::string path = store_path(root);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pid != ::getpid()) {
        g_stores.clear();
        g_pid = ::getpid();
    }
    sqlite3*& db = g_stores[path];
    if (!db)
        db = open_store(root, path);
    return db;
}

std::u16string fold_path(const char16_t* subkey) {
    std::u16string_view view = wide_until_nul(subkey, 65535);
    while (!view.empty() && view.front() == u'\\')
        view.remove_prefix(1);
    while (!view.empty() && view.back() == u'\\')
        view.remove_suffix(1);
    return wide_fold(view);
}

// A statement that is finalized however the call ends.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }

    void bind_wide(int index, std::u16string_view text) {
        static const char kEmpty = 0;
        const void* bytes = text.empty() ? static_cast<const void*>(&kEmpty) : text.data();
        sqlite3_bind_blob(stmt, index, bytes, static_cast<int>(text.size() * sizeof(char16_t)),
                          SQLITE_TRANSIENT);
    }
    void bind_where(const reg_key* key, std::u16string_view name_fold) {
        sqlite3_bind_int64(stmt, 1, key->root);
        bind_wide(2, key->path);
        bind_wide(3, name_fold);
    }
    int step() {
        int rc;
        // The busy timeout already waits; a few more tries ride out a writer
        // that holds the store for unusually long.
        for (int tries = 0; (rc = sqlite3_step(stmt)) == SQLITE_BUSY && tries < 3; ++tries)
            sqlite3_reset(stmt);
        return rc;
    }
};

} // namespace

reg_key* reg_open_key(reg_root root, const char16_t* subkey) {
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_CURRENT_USER)
        return nullptr;
    sqlite3* db = store();
    if (!db)
        return nullptr;
    return new reg_key{root, fold_path(subkey), db};
}

void reg_close_key(reg_key* key) {
    delete key;
}

int reg_query_value(reg_key* key, const char16_t* name, std::uint32_t* type, void* data,
                    std::uint32_t* size) {
    if (!key || (data && !size))
        return REG_INVALID;
    Statement q(
        key->db,
        "SELECT type, data FROM reg_value WHERE root = ?1 AND key_fold = ?2 AND name_fold = ?3");
    if (!q)
        return REG_STORE_ERROR;
    q.bind_where(key, wide_fold(wide_until_nul(name, 65535)));
    int rc = q.step();
    if (rc == SQLITE_DONE)
        return REG_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return REG_STORE_ERROR;
    auto stored_type = static_cast<std::uint32_t>(sqlite3_column_int64(q.stmt, 0));
    const void* bytes = sqlite3_column_blob(q.stmt, 1);
    auto length = static_cast<std::uint32_t>(sqlite3_column_bytes(q.stmt, 1));
    if (type)
        *type = stored_type;
    if (!data) {
        if (size)
            *size = length;
        return REG_OK;
    }
    std::uint32_t capacity = *size;
    *size = length;
    if (length > capacity)
        return REG_MORE_DATA;
    if (length)
        std::memcpy(data, bytes, length);
    return REG_OK;
}

int reg_set_value(reg_key* key, const char16_t* name, std::uint32_t type, const void* data,
                  std::uint32_t size) {
    if (!key || (size && !data))
        return REG_INVALID;
    if (type != REG_SZ && type != REG_DWORD && type != REG_BINARY)
        return REG_INVALID;
    if (size > 1u << 20)
        return REG_INVALID;
    std::u16string_view original = wide_until_nul(name, 65535);
    Statement q(key->db,
                "INSERT INTO reg_value(root, key_fold, name_fold, name, type, data)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                " ON CONFLICT(root, key_fold, name_fold)"
                " DO UPDATE SET name = excluded.name, type = excluded.type, data = excluded.data");
    if (!q)
        return REG_STORE_ERROR;
    q.bind_where(key, wide_fold(original));
    q.bind_wide(4, original);
    sqlite3_bind_int64(q.stmt, 5, type);
    static const char kEmpty = 0;
    sqlite3_bind_blob(q.stmt, 6, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT);
    if (q.step() != SQLITE_DONE)
        return REG_STORE_ERROR;
    sqlite3_reset(q.stmt);
    // A sealed value may replace the clear text of an earlier build.
    if (is_protected_blob(data, size) || g_journal_dirty.load())
        truncate_journal(key->db);
    return REG_OK;
}

int reg_delete_value(reg_key* key, const char16_t* name) {
    if (!key)
        return REG_INVALID;
    Statement q(
        key->db,
        "DELETE FROM reg_value WHERE root = ?1 AND key_fold = ?2 AND name_fold = ?3 RETURNING 1");
    if (!q)
        return REG_STORE_ERROR;
    q.bind_where(key, wide_fold(wide_until_nul(name, 65535)));
    int rc = q.step();
    bool deleted = rc == SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(q.stmt);
    if (rc != SQLITE_DONE)
        return REG_STORE_ERROR;
    sqlite3_reset(q.stmt);
    // The deleted value may have been a secret.
    if (deleted || g_journal_dirty.load())
        truncate_journal(key->db);
    return deleted ? REG_OK : REG_NOT_FOUND;
}

int reg_value_names(reg_key* key, std::vector<std::u16string>* names) {
    if (!key || !names)
        return REG_INVALID;
    Statement q(key->db, "SELECT name FROM reg_value WHERE root = ?1 AND key_fold = ?2");
    if (!q)
        return REG_STORE_ERROR;
    sqlite3_bind_int64(q.stmt, 1, key->root);
    q.bind_wide(2, key->path);
    names->clear();
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        names->push_back(blob_text(q.stmt, 0));
    return rc == SQLITE_DONE ? REG_OK : REG_STORE_ERROR;
}

reg_store_state reg_check_store() {
    if (store())
        return reg_store_state::kReady;
    return g_last_open_damaged ? reg_store_state::kDamaged : reg_store_state::kUnavailable;
}

std::string reg_store_path() {
    return store_path(device_root());
}
