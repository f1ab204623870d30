#pragma once
// The native Jabber account as the login pane keeps it in the registry:
// server, user name and the sealed password, plus the two switches that let
// the program log in at start-up without the setup wizard. Used by the
// first-run script through palavero-account, so that it never writes the
// store or the sealed password by hand.

#include <string>
#include <string_view>

struct MNativeAccount {
    std::string server; // "host" or "host:port"
    std::string user;   // the part of the Jabber ID before the "@"
};

// What the login pane accepts and the connection can use: a host of
// letters, digits, "-" and "." with an optional port 1..65535; a user name
// without "@", "/", ":", quotes, markup characters, blanks or control
// characters. Both at most 126 bytes, as the account values are.
bool IsAccountServer(std::string_view server);
bool IsAccountUser(std::string_view user);

// Writes server, user name and the password (sealed), marks the setup wizard
// as done and turns login at start-up on. False (with `error` set) when a
// value is refused or the store cannot be written.
bool WriteNativeAccount(const MNativeAccount& account, std::string_view password,
                        std::string& error);

// Changes only the server, keeping the rest (the embedded server listens on
// a new port each time).
bool WriteNativeAccountServer(std::string_view server, std::string& error);

// The stored account; false when no user name is stored (the device holds
// no account yet) or the store cannot be read.
bool ReadNativeAccount(MNativeAccount& account);
