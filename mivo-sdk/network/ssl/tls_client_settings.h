#pragma once

// What a TLS client of this system requires and trusts, in a form other TLS stacks can take (the
// recording upload's Qt socket): the floor of TlsPolicy as applied to a client context (oldest
// version, security level, TLS 1.2 cipher suites, key exchange groups), read back from such a
// context so that it follows TlsPolicy as it stands, and the trust settings OpenSSL reads for the
// signalling (SSL_CERT_FILE and SSL_CERT_DIR, the latter a list separated by ':'), which come
// before the system's store.
//
// Thread affinity: any thread; current() builds and frees a context of its own.

#include <string>
#include <vector>

struct TlsClientSettings {
    bool valid{false};
    // OpenSSL's version number (TLS1_2_VERSION) and its name ("TLSv1.2").
    int minimumVersion{0};
    std::string minimumVersionName;
    int securityLevel{0};
    // TLS 1.2 cipher suites in OpenSSL's list form; TLS 1.3 suites are all allowed.
    std::string ciphers;
    std::string groups;
    // From the environment only; empty when not set.
    std::vector<std::string> caFiles;
    std::vector<std::string> caDirectories;

    static TlsClientSettings current();
};
