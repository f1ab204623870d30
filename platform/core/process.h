#pragma once
// Starting other programs (the voice-call program, the web browser) without
// a shell: the arguments reach the program exactly as given, whatever
// characters they hold.

#include <sys/types.h>

#include <string>
#include <vector>

// Starts program with args (not including the program itself as argv[0];
// that is added), in a session of its own. A program name without a slash
// is looked up in PATH.
// With pid null the child is reaped in the background when it ends;
// otherwise the caller owns it and waits with process_wait. Returns false
// when the program could not be started.
bool process_start(const std::string& program, const std::vector<std::string>& args,
                   pid_t* pid = nullptr);

// Waits for a child started with a pid; its exit status, or -1.
int process_wait(pid_t pid);
