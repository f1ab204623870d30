#pragma once
// The secure-socket layer: TLS on a TCP socket, known by its socket handle.
// A socket is first marked for securing, then connected in the clear, then
// the handshake is performed explicitly; from then on its bytes go through
// secure_socket_send and secure_socket_recv.

#include <cstddef>

// Marks a fresh socket to be secured. Returns the socket, or -1 after telling
// the user why the layer cannot be set up.
int secure_socket_setup(int sock);

// After the TCP connect: the TLS handshake, accepting the server only when its
// certificate chains to a trusted issuer and matches `host`. 0 or -1.
int secure_socket_handshake(int sock, const char* host);

bool secure_socket_is_secure(int sock);  // set up and not yet released
long secure_socket_send(int sock, const void* data, size_t length);
long secure_socket_recv(int sock, void* buffer, size_t size);
// Decrypted bytes already held for this socket: they do not make the socket
// readable, so a poll must look here first.
size_t secure_socket_pending(int sock);
void secure_socket_release(int sock);  // before the socket is closed
