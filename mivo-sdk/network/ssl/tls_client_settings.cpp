// Reports the TLS floor and trust settings as plain values by applying TlsPolicy to a throwaway
// client context and reading the result back. current() fills the record from that context, frees
// it, then adds the CA paths from the environment.
#define MSC_CLASS "tls_client_settings"

#include "network/ssl/tls_client_settings.h"

#include "network/ssl/tls_policy.h"

#include <mediasoupclient/Logger.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

std::string versionName(int version)
{
    switch (version) {
    case TLS1_VERSION:
        return "TLSv1";
    case TLS1_1_VERSION:
        return "TLSv1.1";
    case TLS1_2_VERSION:
        return "TLSv1.2";
    case TLS1_3_VERSION:
        return "TLSv1.3";
    default:
        return "TLSv1.2";
    }
}

// SSL_CTX_get_ciphers lists TLS 1.3 suites along with the older ones, so they are skipped by
// version. The separator is added before every name but the first, which leaves no stray colon at
// either end.
std::string tls12Ciphers(SSL_CTX* ctx)
{
    std::string list;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        if (std::strcmp(SSL_CIPHER_get_version(cipher), "TLSv1.3") == 0)
            continue;
        if (!list.empty())
            list += ':';
        list += SSL_CIPHER_get_name(cipher);
    }
    return list;
}

// Empty parts are dropped: "/a::/b" split at ':' gives "/a" and "/b". With '\0' as separator the
// value stays whole, because a C string holds no null before its end.
std::vector<std::string> fromEnvironment(const char* name, char separator)
{
    std::vector<std::string> values;
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return values;
    std::istringstream parts(value);
    for (std::string part; std::getline(parts, part, separator);)
        if (!part.empty())
            values.push_back(part);
    return values;
}

} // namespace

TlsClientSettings TlsClientSettings::current()
{
    TlsClientSettings settings;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr || !TlsPolicy::applyFloor(ctx)) {
        MSC_ERROR("cannot read the TLS floor");
        // SSL_CTX_free accepts null, so this covers both a failed allocation and a refused floor.
        // The settings go back with valid still false.
        SSL_CTX_free(ctx);
        return settings;
    }
    settings.minimumVersion = static_cast<int>(SSL_CTX_get_min_proto_version(ctx));
    settings.minimumVersionName = versionName(settings.minimumVersion);
    settings.securityLevel = SSL_CTX_get_security_level(ctx);
    settings.ciphers = tls12Ciphers(ctx);
    settings.groups = TlsPolicy::kGroups;
    SSL_CTX_free(ctx);
    settings.caFiles = fromEnvironment(X509_get_default_cert_file_env(), '\0');
    settings.caDirectories = fromEnvironment(X509_get_default_cert_dir_env(), ':');
    settings.valid = true;
    return settings;
}
