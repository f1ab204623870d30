#pragma once
// The secure-socket layer knows nothing of windows; the program shows its
// problems in message boxes (on the user-interface thread, whichever thread
// hit them).
void ShowNetErrorsInMessageBoxes();
