#pragma once

// The TLS rules every connection of the signalling stack keeps, whatever the system's OpenSSL
// configuration (OPENSSL_CONF) allows: at least TLS 1.2, OpenSSL security level 2 (keys of at
// least 112 bits of strength, no SHA-1 signatures in the chain), TLS 1.2 only with ephemeral
// elliptic-curve key exchange, an authenticated server and an AEAD cipher (TLS 1.3 as the library
// has it), and host names matched against the certificate's subjectAltName alone (a name only in
// the subject's common name does not count). It also orders the key exchange groups cheapest
// first (kGroups), and gives the words a refused handshake is logged with.
//
// Thread affinity: none of its own; each call touches only the context or session it is given
// (the reason reads the calling thread's OpenSSL error queue).

#include <chrono>
#include <cstddef>
#include <string>

#include <openssl/ssl.h>

class TlsPolicy {
public:
    // The oldest protocol version a connection may use.
    static constexpr int kMinimumVersion = TLS1_2_VERSION;
    // OpenSSL's security level for keys, signatures and cipher suites.
    static constexpr int kSecurityLevel = 2;
    // The key exchange groups a client offers, in its order of preference. A TLS 1.3 client
    // sends a key share for its first group only, and a server takes it when it allows that group
    // at all, so the first one is what nearly every handshake computes. X25519 costs a few
    // hundredths of a millisecond per side; P-384, which a system configuration may put first,
    // costs about 1 ms per operation, and each side does two. A server that allows none of the
    // first asks for another share (one more round trip). All four meet the security level.
    static constexpr const char* kGroups = "X25519:P-256:P-384:P-521";
    // The TLS 1.2 suites used when the configuration leaves none that the floor allows.
    static constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

    // Session resumption of the shared client context (TlsSessionCache): how many sessions it
    // keeps over all servers, and the age after which a session is no longer offered (the
    // server's own lifetime for it may be shorter). Setting the environment variable
    // kResumptionSwitch to "off" before the first connection turns resumption off, for
    // comparisons and for servers that mishandle it.
    static constexpr size_t kSessionCacheSize = 64;
    static constexpr std::chrono::seconds kSessionMaxAge{3600};
    static constexpr const char* kResumptionSwitch = "ZORVA_TLS_RESUMPTION";

    // Sets the floor on a client context after the configuration has been applied to it (at
    // SSL_CTX_new), with the groups of kGroups in place of the configuration's; every session made
    // from the context inherits it. False when the library refuses it; the context must not be
    // used then.
    static bool applyFloor(SSL_CTX* ctx);

    // Why the session failed (its handshake, or a read after it): the certificate
    // verification's reason (X509_verify_cert_error_string) when the chain or the name was
    // refused, otherwise the library's first error on this thread, or a plain text when there is
    // none.
    static std::string handshakeFailureReason(const SSL* ssl);
};
