#pragma once

// The client's TLS sessions kept for resumption, one cache per client context: a later
// connection to the same server name (or address) and port offers a session an earlier one was
// given, so that the server neither signs a handshake nor sends its chain again. Trust settings
// are the context's, so a session is only ever offered under the trust it was verified with.
//
// Sessions come only from handshakes whose chain and name checks passed (the new-session
// callback; nothing from one that failed). Each is offered once: it leaves the cache when a
// connection takes it (the newest first), and the connection is given new ones. A refused handshake drops every
// session kept for its name and port. At most TlsPolicy::kSessionCacheSize sessions are kept
// (the oldest dropped first), none older than TlsPolicy::kSessionMaxAge or the server's lifetime.
// A server that declines the offered session gets a full, verified handshake (the library's own
// fallback).
//
// Thread affinity: any thread; a lock guards the sessions (the context is shared by every client
// thread). The new-session callback runs on the thread that drives the connection.

#include <string>

#include <openssl/ssl.h>

class TlsSessionCache {
public:
    // Gives the context a cache and makes it hand its client sessions to it; once, when the
    // context is built, before any connection is made from it. False when it cannot (the context
    // then runs without resumption).
    static bool install(SSL_CTX* ctx);

    // Ties the connection to its server name (or address) and port, and offers the session kept
    // for them, if any. Nothing when the connection's context has no cache.
    static void offer(SSL* ssl, const std::string& peer, int port);

    // After a refused handshake: drops every session kept for the connection's name and port.
    static void forget(SSL* ssl);

    // How many sessions the context keeps for the name and port (for tests and diagnostics).
    static size_t held(SSL_CTX* ctx, const std::string& peer, int port);
};
