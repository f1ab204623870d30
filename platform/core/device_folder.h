#pragma once
// The device folder: one per-user folder that stands for the device's file
// system. Device paths such as "\WINDOWS\alarm1.wav" map into it, each
// backslash-separated part becoming a folder.
//
// Where it is: device_location() (device_location.h). It is created with
// mode 0700 (a folder of the user's own with looser modes is tightened, one
// of another user refused) and, like a device fresh from the factory,
// filled from the installed resources on first use: the default registry,
// the wave files and the phrase file, each file created 0600. Files already
// there are never overwritten, and registry values already set are kept;
// two processes starting on one fresh device fill it once (a lock file,
// then a marker in the private sub-folder).
//
// Device files are opened with device_open, which resolves the path beneath
// the folder's own descriptor in the same step as the open: a symbolic link
// swapped in meanwhile cannot make it land outside. Logs, the phrase file,
// sounds and certificates use it (or open_beneath.h below another folder);
// device_host_path is only for a path that must be handed to another
// program, and is a check made now for a use made later.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The folder's absolute host path, created and filled if needed; "" when it
// cannot be created.
std::string device_root();

// Opens a device file (leading backslash optional) as open(2) would, with
// flags such as O_RDONLY or O_WRONLY | O_CREAT | O_APPEND. Symbolic links
// inside the folder are followed while they stay inside and out of the
// private sub-folder. A file the call creates gets mode & 0600, whatever
// the umask. The descriptor is close-on-exec; -1 with errno set when the
// path is rejected (EINVAL: no device path; EXDEV: it leads out; EACCES:
// into the private files) or the open fails.
int device_open(std::string_view device_path, int flags, mode_t mode = 0600);

// The whole of a regular device file, if it holds at most max_bytes.
bool device_read_file(std::string_view device_path, std::string& contents,
                      std::size_t max_bytes = 16u << 20);

// The host path for a device path (leading backslash optional). "" when the
// path is rejected: empty, a NUL byte, a ".." part, a forward slash or drive
// letter (a host path, not a device one), or a result that would leave the
// device folder, also through a symbolic link.
std::string device_host_path(std::string_view device_path);

// Where the resources that fill a fresh device are read from:
// $PALAVERO_RESOURCE_DIR, else the build tree's resources/, else the
// installed share/palavero. "" when none exists.
std::string device_resource_dir();

// The folder for the product's private files inside the device folder
// (the key file); mode 0700. "" on failure, and when it is a link, not the
// user's, or writable by others.
std::string device_private_dir();
