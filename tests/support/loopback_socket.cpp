/*
 * Builds numeric loopback addresses and obtains ports from the system by binding to port 0 and
 * reading back the choice with getsockname. bindLoopback() keeps its socket open, which reserves
 * the port, while closedLoopbackPort() gives its socket up so that the port has no owner.
 */
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <stdexcept>

namespace zorva::test {

sockaddr_storage loopbackAddress(const std::string& host, int port, socklen_t* length)
{
    sockaddr_storage address{};
    if (host.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        *length = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        *length = sizeof(*a);
    }
    return address;
}

int bindLoopback(const std::string& host, int* port)
{
    socklen_t length = 0;
    sockaddr_storage address = loopbackAddress(host, 0, &length);
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // getsockname runs only after a successful bind and replaces port 0 in address with the real
    // one. If either fails, the descriptor is closed before the throw and *port stays untouched.
    // The socket is bound but not yet listening.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind to " + host);
    }
    *port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

int closedLoopbackPort(int socketType)
{
    int fd = ::socket(AF_INET, socketType, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // Nothing reserves the port any more, so another program may get it; use it soon after the
    // call.
    return ntohs(address.sin_port);
}

} // namespace zorva::test
