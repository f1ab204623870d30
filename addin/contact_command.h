#pragma once
// palavero-contact FILE.vcf: opens a contact card handed over by the file
// manager and starts a chat with its first contact. Problems are shown in a
// message box titled "Palavero" (with the reader's reason and line) and
// written to standard error.

// The whole command but the window layer's set-up; returns the exit code:
// 0 when the program was started, 2 for a wrong command line, else 1.
int RunContactCommand(int argc, char** argv);
