#pragma once
// The account in the settings key: user name, password (protected at rest)
// and, for the native account, the server, under the value names of the
// library's description. Each is REG_SZ text of at most 126 characters; the
// password is sealed, and a plain REG_SZ password of an earlier build still
// reads.

// Reads the account into the library's buffers. Every value is reset to ""
// first; a value after a failed read is not read. 1 when every read
// succeeded, else 0.
int AccountLoad();
// Writes the buffers in the order user name, password, server; stops at the
// first failed write. 1 when every write succeeded, else 0.
int AccountSave();
