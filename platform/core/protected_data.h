#pragma once
// Secrets protected at rest (the proxy and account passwords).
//
// Bytes are sealed with AES-256-GCM under a random 256-bit key of this
// user, made on first use and kept in the file "protect.key" of the device
// folder's private sub-folder ".palavero" (folder 0700, file 0600). A sealed
// blob is "PLVP", a format byte, a random 96-bit nonce, the ciphertext and
// the 16-byte tag. Copying the device folder carries the key along; the
// protection is against other users of the machine and against the
// plain text showing up in the registry store, its journal or backups.
//
// Processes racing to make the key agree on one (it is linked into place,
// never overwritten). A key file that is not the user's, is open to others
// or has the wrong size is refused, and then nothing is sealed: callers
// store nothing rather than the clear text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/registry.h"

bool protect_bytes(const void* plain, std::size_t size, std::vector<unsigned char>& blob);
// False when the bytes are no sealed blob, or do not open with this user's key.
bool unprotect_bytes(const void* blob, std::size_t size, std::vector<unsigned char>& plain);
bool is_protected_blob(const void* data, std::size_t size);

// Password values. The text is stored sealed as REG_BINARY, so that REG_SZ
// values written in the clear by earlier builds still read as plain text.
int reg_set_protected_text(reg_key* key, const char16_t* name, std::u16string_view text);

// Reads a password value into buffer, which holds *size bytes, as wide text
// with its terminator, exactly as reg_query_value would read a REG_SZ value
// (a text larger than the buffer fails with REG_MORE_DATA). A plain REG_SZ
// value is returned as it is; a sealed one that does not open counts as
// unreadable (REG_STORE_ERROR), never as text.
int reg_query_protected_text(reg_key* key, const char16_t* name, char16_t* buffer,
                             std::uint32_t* size);

// The key file's host path ("" without a device folder).
std::string protect_key_path();
// True when the key file is there but refused (not the user's, open to
// others, of the wrong size, not a file): nothing can be sealed or opened.
bool protect_key_refused();
// The names of the sealed values under `key` that do not open with this
// user's key: the key file was replaced, damaged or removed since they were
// sealed. Empty when all open (or there are none).
std::vector<std::u16string> reg_unopenable_secrets(reg_key* key);
