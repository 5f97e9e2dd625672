#pragma once

// A TLS connection of the signalling stack (wss://) on the client thread's loop: a TCP handle with
// the TLS engine bound to it, its session made from the process's one shared context
// (SharedTlsContext). The server's certificate chain is verified against the default trust store
// of OpenSSL (SSL_CERT_FILE / SSL_CERT_DIR honoured when the first connection of the process
// builds that context), and the certificate against this connection's server name: a host name
// (also sent as SNI) or an address literal. The TLS floor (TlsPolicy) holds
// whatever the system's OpenSSL configuration says; a refused handshake is reported as -1 and its
// reason written to the log.
//
// Thread affinity: client thread only (construction, every operation, destruction and every
// callback).
//
// Lifetime: the owner closes the socket, then deletes it. The TCP handle, the engine connection
// and the binding are released when libuv reports the handle closed, also when that happens after
// the socket was deleted; nothing reaches a deleted socket.

#include <chrono>
#include <cstdint>
#include <string>

#include <uv.h>

#include "network/ssl/evt_tls.h"
#include "network/ssl/uv_tls.h"
#include "network/uv_stream_socket.h"

class UVSslSocket : public UVStreamSocket {
public:
    explicit UVSslSocket(uv_loop_t* loop);
    ~UVSslSocket() override;
    UVSslSocket(const UVSslSocket&) = delete;
    UVSslSocket& operator=(const UVSslSocket&) = delete;

    int connect(const char* ip, int port) override;
    bool send(const char* data, unsigned long long len) override;
    // Encrypts the buffer's bytes at once; the buffer stays the caller's.
    bool send(uv_buf_t* buf) override;
    void close() override;

    // The name the server's certificate must carry: a host name or an address literal. Without
    // one the certificate is checked against the address given to connect.
    void setServerName(const std::string& serverName);
    // How long the TLS handshake may take once the TCP connection is made; past it the socket
    // reports UV_ETIMEDOUT. 0 means no limit.
    void setHandshakeTimeLimit(std::chrono::milliseconds limit);

private:
    static void onAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void onHandshake(uv_tls_t* binding, int status);
    static void onTlsRead(evt_tls_t* tls, char* bytes, int len);
    static void onStreamError(uv_tls_t* binding, int status);
    static void onStreamDrained(uv_tls_t* binding);
    static void onHandleClosed(uv_handle_t* handle);
    static UVSslSocket* ownerOf(uv_tls_t* binding);

    bool initContext();
    bool applyVerification(SSL* ssl, const std::string& peer);
    // The name the certificate is checked against.
    const std::string& peerName() const;
    void handleConnect(int status) override;
    void handleClosed();
    void startHandshakeTimer();

    // The TCP handle (m_handle) carries the binding in its data pointer.
    evt_ctx_t m_ctx{};
    uv_tls_t* m_binding;
    bool m_handshakeDone{false};
    std::string m_serverName;
    std::string m_peerAddress;
    std::chrono::milliseconds m_handshakeLimit{0};
};
