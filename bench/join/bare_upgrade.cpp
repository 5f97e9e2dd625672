/*
 * Times one WebSocket upgrade over plain TCP or TLS with blocking sockets. upgradeMs builds the
 * request, starts the clock, connects, and sends the request either directly or through
 * tlsUpgrade; both ways end in the same response reader. The TLS context lives as long as the
 * object, while each call opens and closes its own socket. Calls share one saved session: a TLS
 * upgrade uses it up, and the new-session callback refills it, so a later handshake can resume.
 */
#include "bare_upgrade.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "network/ssl/tls_policy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "127.0.0.1";

int connectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Over TLS the client's last handshake message and the request are separate small writes; with
    // Nagle's algorithm on, the second could wait for the first one's ACK and inflate the time.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, kAddress, &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string upgradeRequest(int port, const std::string& roomId, const std::string& peerId)
{
    return "GET /?&rid=" + roomId + "&peerId=" + peerId + " HTTP/1.1\r\n"
                                                          "Host: " +
           std::string(kAddress) + ":" + std::to_string(port) + "\r\n"
                                                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                                                "Sec-WebSocket-Protocol: protoo\r\n\r\n";
}

// Reads through read(buffer, size) until the end of the response head; true on a 101.
template <typename Read>
bool readSwitchingProtocols(Read read)
{
    // The whole head is searched after each read because the blank line may be split, with "\r\n"
    // ending one read and "\r\n" starting the next. A closed connection or an error (0 or less)
    // fails the upgrade.
    std::string head;
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
        int got = read(buffer, static_cast<int>(sizeof(buffer)));
        if (got <= 0)
            return false;
        head.append(buffer, static_cast<size_t>(got));
    }
    return head.rfind("HTTP/1.1 101", 0) == 0;
}

} // namespace

BareUpgrade::BareUpgrade()
{
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (m_ctx == nullptr)
        return;
    // The SDK's own floor and key exchange groups.
    if (!TlsPolicy::applyFloor(m_ctx)) {
        // A null context marks TLS as unavailable: upgradeMs then answers -1 for secure calls,
        // while plain ones still work.
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
        return;
    }
    SSL_CTX_set_default_verify_paths(m_ctx);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // The library calls back for new client sessions but stores none itself, so m_ticket is the
    // only source of resumption.
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    // The static callback finds its object through this pointer, so the object must stay at one
    // address.
    SSL_CTX_set_app_data(m_ctx, this);
    SSL_CTX_sess_set_new_cb(m_ctx, &BareUpgrade::onNewSession);
}

BareUpgrade::~BareUpgrade()
{
    SSL_SESSION_free(m_ticket);
    SSL_CTX_free(m_ctx);
}

// Keeps (a copy of) the newest ticket, to be offered once: the library marks the connection's own
// session not resumable when the connection is freed without a TLS shutdown.
int BareUpgrade::onNewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* self = static_cast<BareUpgrade*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    SSL_SESSION_free(self->m_ticket);
    self->m_ticket = SSL_SESSION_dup(session);
    return 0; // not taken
}

bool BareUpgrade::tlsUpgrade(int socket, const std::string& request)
{
    SSL* ssl = SSL_new(m_ctx);
    if (ssl == nullptr)
        return false;
    SSL_set_fd(ssl, socket);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), kAddress);
    if (m_ticket != nullptr) {
        // The connection takes its own reference, so ours can go at once. Clearing m_ticket before
        // the handshake leaves room for the ticket that onNewSession may store while the response
        // is read.
        SSL_set_session(ssl, m_ticket);
        SSL_SESSION_free(m_ticket);
        m_ticket = nullptr;
    }
    bool upgraded = SSL_connect(ssl) == 1 &&
                    SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0 &&
                    readSwitchingProtocols([ssl](char* buffer, int size) { return SSL_read(ssl, buffer, size); });
    // The socket stays open here, as SSL_set_fd does not pass on its ownership; upgradeMs closes
    // it.
    SSL_free(ssl);
    return upgraded;
}

double BareUpgrade::upgradeMs(int port, bool secure, const std::string& roomId, const std::string& peerId)
{
    if (secure && m_ctx == nullptr)
        return -1;
    const std::string request = upgradeRequest(port, roomId, peerId);
    Clock::time_point start = Clock::now();
    int fd = connectLoopback(port);
    if (fd < 0)
        return -1;
    bool upgraded = secure
                        ? tlsUpgrade(fd, request)
                        : send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
                              readSwitchingProtocols([fd](char* buffer, int size) { return static_cast<int>(recv(fd, buffer, static_cast<size_t>(size), 0)); });
    // Read before close, so closing the socket is not timed.
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(fd);
    return upgraded ? ms : -1;
}
