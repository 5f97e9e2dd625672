#pragma once

// Plain POSIX sockets on loopback for the test servers: an address and a socket bound to a free
// port. Thread affinity: any thread.

#include <string>

#include <sys/socket.h>

namespace zorva::test {

// The address of host ("127.0.0.1" or "::1") and port; length receives its size.
sockaddr_storage loopbackAddress(const std::string& host, int port, socklen_t* length);
// A TCP socket (close-on-exec, address reuse on) bound to host on a port the system picks, which
// goes to port; throws std::runtime_error when that fails. The caller closes it.
int bindLoopback(const std::string& host, int* port);
// A port on 127.0.0.1 that nothing listens on for sockets of that type (SOCK_STREAM, SOCK_DGRAM):
// one the system picked for a socket that is closed again.
int closedLoopbackPort(int socketType);

} // namespace zorva::test
