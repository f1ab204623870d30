/*
 * Routes error boxes through one handler in an atomic function pointer, starting with a writer to
 * standard error, which the setter swaps.
 */
#include "platform/net/error_notice.h"

#include <atomic>
#include <cstdio>

namespace {

void write_to_stderr(const char* title, const char* text) {
    // A null title or text is printed as empty.
    std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
}

std::atomic<net_error_box_handler> current_handler{&write_to_stderr};

} // namespace

void net_show_error_box(const char* title, const char* text) {
    current_handler.load()(title, text);
}

net_error_box_handler net_set_error_box_handler(net_error_box_handler handler) {
    return current_handler.exchange(handler ? handler : &write_to_stderr);
}
