#pragma once
// The device folder: one per-user folder that stands for the device's file
// system. Device paths such as "\WINDOWS\alarm1.wav" map into it, each
// backslash-separated part becoming a folder.
//
// Where it is: $PALAVERO_DEVICE_DIR when set (tests, a second client),
// otherwise $XDG_DATA_HOME/palavero/device ($HOME/.local/share by default).
// It is created with mode 0700 and, like a device fresh from the factory,
// filled from the installed resources on first use: the default registry,
// the wave files and the phrase file. Files already there are never
// overwritten, and registry values already set are kept.

#include <string>
#include <string_view>

// The folder's absolute host path, created and filled if needed; "" when it
// cannot be created.
std::string device_root();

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
// (the key file); mode 0700. "" on failure.
std::string device_private_dir();
