// Placeholder until the OpenSSL layer lands: no socket can be secured yet.
#include "platform/net/secure_socket.h"

#include <cstdio>

int secure_socket_setup(int) {
    std::fprintf(stderr, "Error Initializing SSL Library (setsockopt)\n");
    return -1;
}
int secure_socket_handshake(int, const char*) { return -1; }
bool secure_socket_is_secure(int) { return false; }
long secure_socket_send(int, const void*, size_t) { return -1; }
long secure_socket_recv(int, void*, size_t) { return -1; }
size_t secure_socket_pending(int) { return 0; }
void secure_socket_release(int) {}
