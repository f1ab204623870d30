#pragma once
// The device registry: named values under keys, kept in one SQLite store
// (registry.db in the device folder) that every process of the product
// shares. Keys are opened with create-or-open semantics; key paths and value
// names are wide text compared case-insensitively. Values keep their type
// and their exact byte length.
//
// Processes share the store: writers wait for each other up to 20 s
// instead of failing. The store and its journal files are 0600, opened
// without following links. Secrets leave no clear text behind: freed
// space is overwritten, and the journal is emptied after a sealed value is
// written or any value deleted. A store of an earlier build, folded by the
// older rule (wide_fold_legacy), is folded anew once when opened; two names
// that only now fold alike become one, the last met kept.
//
// Results: REG_OK (0) on success, one of the other reg_status codes when not.

#include <cstdint>
#include <string>
#include <vector>

enum reg_root : std::uint32_t {
    HKEY_LOCAL_MACHINE = 1,
    HKEY_CURRENT_USER = 2,
};

// Value types.
enum : std::uint32_t {
    REG_SZ = 1,     // wide (UTF-16) text with its terminator
    REG_BINARY = 3, // raw bytes
    REG_DWORD = 4,  // a number, little-endian; its stored length is kept as given
};

enum reg_status : int {
    REG_OK = 0,
    REG_NOT_FOUND = 2,      // no such value
    REG_INVALID = 87,       // bad handle or argument
    REG_MORE_DATA = 234,    // the value is larger than the caller's buffer
    REG_STORE_ERROR = 1009, // the store could not be read or written
};

struct reg_key;

// Opens (creating if needed) root\subkey. Null when the store cannot be
// opened. Close every key with reg_close_key.
reg_key* reg_open_key(reg_root root, const char16_t* subkey);
void reg_close_key(reg_key* key);

// Reads a value. *size holds the buffer's size in bytes on entry and the
// value's length on return. With data null only the type and length are
// reported. A value larger than the buffer fails with REG_MORE_DATA and
// leaves the buffer untouched. type may be null.
int reg_query_value(reg_key* key, const char16_t* name, std::uint32_t* type, void* data,
                    std::uint32_t* size);

// Stores a value with its type and exact byte length; each call is committed
// on its own, so a value once set survives the process being killed (a
// power loss may lose the last few).
int reg_set_value(reg_key* key, const char16_t* name, std::uint32_t type, const void* data,
                  std::uint32_t size);

int reg_delete_value(reg_key* key, const char16_t* name);

// The names of the values under a key, as first spelled, in no set order.
int reg_value_names(reg_key* key, std::vector<std::u16string>* names);

// Why the store does or does not open, for telling the user what to do.
enum class reg_store_state {
    kReady,       // it opens
    kDamaged,     // registry.db is there but holds no store: damaged or overwritten
    kUnavailable, // no device folder, or the file may not be used (a link, another
                  // user's, no access)
};
reg_store_state reg_check_store();
// The host path of the store ("" without a device folder).
std::string reg_store_path();
