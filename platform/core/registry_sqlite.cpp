// The registry on SQLite. One table of values keyed by root, folded key path
// and folded value name; the original spellings are kept beside them. The
// store is shared by every process of the product: WAL lets readers and one
// writer work at once, the busy timeout makes writers queue instead of
// failing, and every set is its own committed transaction. Names and data
// only ever reach SQLite as bound parameters.

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/device_folder.h"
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

const char* kSchema = "PRAGMA journal_mode=WAL;"
                      "PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS reg_value("
                      " root INTEGER NOT NULL,"
                      " key_fold BLOB NOT NULL,"
                      " name_fold BLOB NOT NULL,"
                      " name BLOB NOT NULL,"
                      " type INTEGER NOT NULL,"
                      " data BLOB NOT NULL,"
                      " PRIMARY KEY(root, key_fold, name_fold));";

sqlite3* open_store(const std::string& path) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

sqlite3* store() {
    std::string root = device_root();
    if (root.empty())
        return nullptr;
    std::string path = (std::filesystem::path(root) / "registry.db").string();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pid != ::getpid()) {
        g_stores.clear();
        g_pid = ::getpid();
    }
    sqlite3*& db = g_stores[path];
    if (!db)
        db = open_store(path);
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
    return q.step() == SQLITE_DONE ? REG_OK : REG_STORE_ERROR;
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
    return deleted ? REG_OK : REG_NOT_FOUND;
}
