#define MSC_CLASS "tls_policy"

#include "network/ssl/tls_policy.h"

#include <mediasoupclient/Logger.hpp>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// A TLS 1.2 suite the floor allows: ephemeral elliptic-curve key exchange (forward secrecy), an
// authenticated server and an AEAD cipher (no CBC with its MAC-then-encrypt).
bool allowedTls12Cipher(const SSL_CIPHER* cipher)
{
    return SSL_CIPHER_get_kx_nid(cipher) == NID_kx_ecdhe && SSL_CIPHER_get_auth_nid(cipher) != NID_auth_null &&
           SSL_CIPHER_is_aead(cipher) == 1 && SSL_CIPHER_get_cipher_nid(cipher) != NID_undef;
}

// The TLS 1.2 cipher suites of the context (as the configuration left them) that the floor
// allows; empty when none is left. The TLS 1.3 suites in the list are set apart from it.
std::string allowedTls12Ciphers(SSL_CTX* ctx)
{
    std::string list;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        if (!allowedTls12Cipher(cipher)) {
            continue;
        }
        if (!list.empty()) {
            list += ':';
        }
        list += SSL_CIPHER_get_name(cipher);
    }
    return list;
}

} // namespace

bool TlsPolicy::applyFloor(SSL_CTX* ctx)
{
    if (SSL_CTX_set_min_proto_version(ctx, kMinimumVersion) != 1) {
        MSC_ERROR("cannot set the minimum TLS version");
        return false;
    }
    // A configured maximum below the floor would leave no version at all: the newest the
    // library has takes its place.
    const long maximum = SSL_CTX_get_max_proto_version(ctx);
    if (maximum != 0 && maximum < kMinimumVersion && SSL_CTX_set_max_proto_version(ctx, 0) != 1) {
        MSC_ERROR("cannot set the maximum TLS version");
        return false;
    }
    SSL_CTX_set_security_level(ctx, kSecurityLevel);
    if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) {
        MSC_ERROR("cannot set the key exchange groups");
        return false;
    }
    const std::string ciphers = allowedTls12Ciphers(ctx);
    // TLS 1.3 suites are all ephemeral, authenticated and AEAD, and are set apart from this list.
    if (SSL_CTX_set_cipher_list(ctx, !ciphers.empty() ? ciphers.c_str() : kTls12Ciphers) != 1) {
        MSC_ERROR("cannot set the TLS 1.2 cipher suites");
        return false;
    }
    // Host names are checked against the certificate's subjectAltName only, never its subject's
    // common name.
    X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(ctx), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    return true;
}

std::string TlsPolicy::handshakeFailureReason(const SSL* ssl)
{
    const long verification = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verification != X509_V_OK) {
        return std::string("certificate verification failed: ") + X509_verify_cert_error_string(verification);
    }
    const unsigned long error = ERR_peek_error();
    if (error == 0) {
        return "no reason given by the library";
    }
    const char* reason = ERR_reason_error_string(error);
    if (reason != nullptr) {
        return reason;
    }
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}
