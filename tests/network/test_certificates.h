#pragma once

// Keys and X.509 certificates for TLS tests, made with the OpenSSL API so that every property a
// test needs can be chosen: key size, signature digest, validity window (also in the future),
// names, CA or not, issuer. Written as PEM files for the servers and the trust store.
//
// Thread affinity: plain values; one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zorva::test {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

// What a certificate says about itself.
struct CertificateSpec {
    std::string commonName;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    bool ca{false};
    int keyBits{2048};
    // The signature digest ("SHA256", "SHA1").
    std::string digest{"SHA256"};
    // The validity window, in seconds from now.
    long notBefore{-3600};
    long notAfter{30L * 24 * 3600};
};

// One key with its certificate.
struct Credential {
    Pkey key;
    Certificate cert;
};

// A new RSA key and a certificate for it, signed by the issuer (self-signed when it is null).
Credential issueCertificate(const CertificateSpec& wanted, const Credential* issuer);

// Writes the certificates (in the order given) or the key as a PEM file; false on failure.
bool writeCertificates(const std::string& path, const std::vector<const Credential*>& chain);
bool writeKey(const std::string& path, const Credential& credential);

} // namespace zorva::test
