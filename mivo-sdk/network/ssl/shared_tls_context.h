#pragma once

// The TLS library context of the client role, built once per process and shared by every
// signalling connection: TLS floor (TlsPolicy), peer verification on, and OpenSSL's default trust
// store (SSL_CERT_FILE / SSL_CERT_DIR honoured when it is built). Loading a trust store the size
// of a system's takes tens of milliseconds, more than the rest of a join, so it is loaded once.
// Each connection keeps its own session, with its own host or address check and SNI; the sessions
// servers give after a verified handshake are kept for resumption (TlsSessionCache).
//
// Thread affinity: any thread. The first caller builds the context while later ones wait for it;
// nothing changes the context after it is built, so sessions are made from it on any thread.

#include <openssl/ssl.h>

class SharedTlsContext {
public:
    // A new reference to the shared context, which the caller releases with SSL_CTX_free; null
    // when it cannot be built (the next call tries again).
    static SSL_CTX* acquire();

private:
    static SSL_CTX* build();
};
