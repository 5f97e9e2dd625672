/*
 * Accepts connections on its own thread and serves them one after another, plain or over TLS,
 * while the test's thread reads what arrived. Received bytes are shared under a mutex, and the
 * counters, the TLS context and the stop flag are atomics. Destruction raises the flag, wakes a
 * blocked read and joins the thread before the listening socket is closed.
 */
#include "loopback_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>

#include "loopback_socket.h"

namespace zorva::test {

LoopbackServer::LoopbackServer(const std::string& host, Behaviour behaviour, SSL_CTX* tlsContext,
                               std::string greeting)
    : m_behaviour(behaviour), m_tls(tlsContext), m_greeting(std::move(greeting))
{
    m_listenFd = bindLoopback(host, &m_port);
    // The destructor does not run when a constructor throws, so the socket is closed by hand here.
    if (::listen(m_listenFd, 8) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("listen failed on " + host);
    }
    // Started last, when the socket is already listening and the other members are set, since
    // serve() uses them at once.
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    // The flag is set before the client descriptor is read, while serve() publishes the descriptor
    // before it checks the flag. Whichever thread comes first, either the shutdown reaches the
    // connection or serve() skips it, so the join does not wait for a silent peer.
    m_stopping = true;
    int client = m_clientFd.load();
    if (client >= 0)
        ::shutdown(client, SHUT_RDWR);
    m_thread.join();
    ::close(m_listenFd);
}

std::string LoopbackServer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

size_t LoopbackServer::receivedSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

void LoopbackServer::append(const char* bytes, size_t len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(bytes, len);
}

void LoopbackServer::serve()
{
    // The TLS library writes with plain write(): a client that went away must not end the test.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    while (!m_stopping) {
        pollfd listening{m_listenFd, POLLIN, 0};
        // The 50 ms limit lets an idle server notice m_stopping soon without needing a connection
        // to wake it.
        if (::poll(&listening, 1, 50) <= 0)
            continue;
        int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        // A safety net: no read waits forever when a test goes wrong.
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        m_clientFd = fd;
        if (!m_stopping)
            serveConnection(fd);
        m_clientFd = -1;
        ::close(fd);
    }
}

void LoopbackServer::serveConnection(int fd)
{
    if (m_tls != nullptr) {
        serveTls(fd);
        return;
    }
    if (m_behaviour == Behaviour::TcpClose)
        return;
    if (m_behaviour == Behaviour::Greet) {
        (void)::send(fd, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
        return;
    }
    // Without TLS, CloseNotify and RawAlert have no meaning of their own and collect like Collect.
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return;
        append(buffer, static_cast<size_t>(n));
    }
}

void LoopbackServer::serveTls(int fd)
{
    // The context is read once per connection, so useTlsContext() affects later handshakes and
    // leaves the current session alone.
    SSL* ssl = SSL_new(m_tls.load());
    SSL_set_fd(ssl, fd);
    ERR_clear_error();
    if (SSL_accept(ssl) != 1) {
        ++m_handshakesFailed;
        SSL_free(ssl);
        return;
    }
    ++m_handshakesDone;
    switch (m_behaviour) {
    case Behaviour::TcpClose:
        // Freed without SSL_shutdown, so the peer sees the TCP connection end with no
        // close_notify. SSL_free leaves the descriptor open, as SSL_set_fd does not hand over
        // ownership; serve() closes it.
        SSL_free(ssl);
        return;
    case Behaviour::RawAlert: {
        // A fatal alert record (handshake_failure) written outside the session's protection.
        const unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
        (void)::send(fd, alert, sizeof(alert), MSG_NOSIGNAL);
        break;
    }
    case Behaviour::CloseNotify:
        // Sends close_notify without waiting for the peer's, so the loop below can still read what
        // the peer sends.
        SSL_shutdown(ssl);
        break;
    case Behaviour::Greet:
        SSL_write(ssl, m_greeting.data(), static_cast<int>(m_greeting.size()));
        break;
    case Behaviour::Collect:
        break;
    }
    char buffer[65536];
    for (;;) {
        int n = SSL_read(ssl, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        append(buffer, static_cast<size_t>(n));
    }
    SSL_free(ssl);
}

} // namespace zorva::test
