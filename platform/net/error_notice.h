#pragma once
// Problems of the platform layer that the user must be told about in a box.
// The network layer knows nothing of windows: it hands the box to whatever
// handler the program installed (the window layer shows a real message box);
// until then the text goes to standard error.

typedef void (*net_error_box_handler)(const char* title, const char* text);

void net_show_error_box(const char* title, const char* text);
// Null restores the default (standard error). Returns the previous handler.
net_error_box_handler net_set_error_box_handler(net_error_box_handler handler);
