#pragma once
// Opening a file beneath a folder that is held open, so that nothing swapped
// in while the path is being resolved (a symbolic link renamed over a
// folder) can make the open land outside it. The check and the use are one
// step: there is no path that is checked now and opened later.
//
// relative is a path with '/' between its parts. Symbolic links are
// followed while they stay beneath the folder: a relative target is
// resolved from the link's own folder, an absolute target, or ".." above
// the folder, fails with EXDEV. hidden names one entry directly in the
// folder that no path may enter, also not through a link (EACCES). The
// kernel's openat2 does the work where it can; else every part is opened
// without following links, relative to the folder descriptor before it.
//
// O_CREAT on a dangling link beneath the folder creates its target;
// O_NOFOLLOW and O_EXCL keep their meaning for the last part. A file created
// by the call gets exactly mode (the umask does not apply).
// Returns the descriptor (close-on-exec) or -1 with errno set.

#include <sys/types.h>

#include <string_view>

int open_beneath(int dirfd, std::string_view relative, int flags, mode_t mode,
                 std::string_view hidden = {});

// Whether this process uses openat2: false where the kernel lacks it or a
// container's filter refuses it. Probed once.
bool open_beneath_uses_openat2();
// For tests: resolve part by part even where openat2 works.
void open_beneath_force_walk(bool walk);
