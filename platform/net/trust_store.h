#pragma once
// The certificates the user chose to trust, one PEM file per server host in
// the trust folder (secure_socket_trust_folder()). A file there makes its
// certificate a trusted issuer like any other in the folder, so the one rule
// stays: the system's store or a file in that folder, nothing else.
//
// The file's name comes from the host the user typed, which may hold
// anything: it is cut down to a name of letters, digits, dots, dashes and
// underscores, never a path, and given a hash of the whole host whenever
// something had to be changed, so two hosts never share a file.

#include <string>

// "host-<name>.pem", or "" for an empty host.
std::string trust_store_file_name(const std::string& host);
// The text of the host's file, "" when there is none (or it is not a
// regular file of at most 1 MiB).
std::string trust_store_read(const std::string& host);
// Writes `pem` (which must hold a certificate) as the host's file, making the
// trust folder when it is missing. The former file is replaced in one step,
// so a reader sees the old certificate or the new one, never half of one.
// False when nothing was written.
bool trust_store_write(const std::string& host, const std::string& pem);

// The trust folder held open: beneath the device folder when it lies inside
// it, so a link there cannot lead elsewhere. With `create`, its last part is
// made (mode 0700) when missing. -1 with errno set.
int trust_folder_open(const std::string& folder, bool create);
