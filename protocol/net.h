#pragma once
// TCP sockets for the connection, plain or secured by the platform's
// secure-socket layer. Every I/O call here goes through the secure layer when
// the socket was made secure, so the connection does not care which it has.
// Also this host's own address, which the voice-call exchange hands out.

#include <cstddef>
#include <netinet/in.h>

int net_connect(int port, const char* host, int use_ssl); // connected socket or -1
bool resolve_host(const char* host, in_addr* out);        // dotted text taken as is

long net_send(int sock, const char* data, size_t length); // one call; negative on failure
long net_recv(int sock, char* buffer, size_t size);       // one call; 0 closed, negative failure
// Readable now or within timeout_usec (negative: no limit). Bytes the secure
// layer already holds count as readable.
bool net_wait_readable(int sock, long timeout_usec);
bool net_wait_writable(int sock, long timeout_usec);
// Ends the socket's traffic without letting go of it: a secured socket first
// sends its TLS goodbye, then both directions are shut down, which wakes any
// thread blocked on the socket. net_close must still follow.
void net_shutdown(int sock);
void net_close(int sock); // says the TLS goodbye too when net_shutdown did not

// The first IPv4 address of this host in dotted form, in a new 80-byte heap
// buffer the caller frees; null when there is none. A host whose name maps to
// the loopback gives the address of its first real interface instead.
char* local_ip_text();
