#pragma once

// A blocking TCP server on a loopback address for socket tests, plain or TLS (OpenSSL), serving
// each connection it accepts with one behaviour.
//
// Thread affinity: constructed, read and destroyed on the test's thread; it serves on a thread
// of its own.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/ssl.h>

namespace zorva::test {

class LoopbackServer {
public:
    enum class Behaviour {
        Collect,     // read everything until the peer ends
        Greet,       // send the greeting (plain TCP: then close; TLS: then collect)
        CloseNotify, // TLS: send close_notify after the handshake, then read until the peer ends
        RawAlert,    // TLS: write a plaintext fatal alert record after the handshake
        TcpClose,    // close the TCP connection right after the handshake (or the accept)
    };

    // host "127.0.0.1" or "::1"; tlsContext null for plain TCP (not owned, must outlive the server).
    LoopbackServer(const std::string& host, Behaviour behaviour, SSL_CTX* tlsContext = nullptr,
                   std::string greeting = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    // Serves the connections accepted from now on with another TLS context (as a server whose
    // certificate or keys changed would).
    void useTlsContext(SSL_CTX* tlsContext) { m_tls = tlsContext; }
    std::string received() const;
    size_t receivedSize() const;
    int handshakesDone() const { return m_handshakesDone; }
    int handshakesFailed() const { return m_handshakesFailed; }

private:
    void serve();
    void serveConnection(int fd);
    void serveTls(int fd);
    void append(const char* bytes, size_t len);

    Behaviour m_behaviour;
    std::atomic<SSL_CTX*> m_tls;
    std::string m_greeting;
    int m_listenFd{-1};
    int m_port{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_clientFd{-1};
    std::atomic<int> m_handshakesDone{0};
    std::atomic<int> m_handshakesFailed{0};
    mutable std::mutex m_mutex;
    std::string m_received;
    std::thread m_thread;
};

} // namespace zorva::test
