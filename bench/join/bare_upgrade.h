#pragma once

// The floor of a join's first step: one WebSocket upgrade (TCP connect, for wss a TLS 1.3
// handshake, the upgrade request and its 101) from a bare blocking client with no event loop,
// against the same server as the joins. What the SDK's connection adds on top of the server's and
// the TLS library's own cost shows beside it.
//
// The TLS client keeps the SDK's floor and groups (TlsPolicy), trusts what the process trusts (the
// default verify paths), checks the server's address, and offers each ticket once, as the SDK
// does.
//
// Thread affinity: one thread.

#include <string>

#include <openssl/ssl.h>

class BareUpgrade {
public:
    BareUpgrade();
    ~BareUpgrade();
    BareUpgrade(const BareUpgrade&) = delete;
    BareUpgrade& operator=(const BareUpgrade&) = delete;

    // One upgrade to ws://127.0.0.1:port (secure false) or wss://127.0.0.1:port; answers the time
    // in ms from the connect to the whole 101 read, or a negative value on failure.
    double upgradeMs(int port, bool secure, const std::string& roomId, const std::string& peerId);

private:
    bool tlsUpgrade(int socket, const std::string& request);
    static int onNewSession(SSL* ssl, SSL_SESSION* session);

    SSL_CTX* m_ctx{nullptr};
    SSL_SESSION* m_ticket{nullptr};
};
