/*
 * Makes RSA keys and X.509 certificates in memory with OpenSSL and writes them as PEM files.
 * issueCertificate fills a new certificate from the spec, adds the extensions for a CA or a
 * server, and signs it last. Its result can be passed back as the issuer of another, so a chain is
 * built from the root down and then handed to the two write functions. The serial counter is the
 * only state kept between calls.
 */
#include "test_certificates.h"

#include <cstdio>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace zorva::test {

namespace {

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    // No configuration database is attached, so a value must be complete in itself and cannot
    // refer to a section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (extension != nullptr) {
        // OpenSSL stores a copy, so the extension made here is still ours to free.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

std::string subjectAltNames(const CertificateSpec& wanted)
{
    std::string names;
    for (const std::string& dns : wanted.dnsNames)
        names += (names.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const std::string& ip : wanted.ipAddresses)
        names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
    return names;
}

} // namespace

Credential issueCertificate(const CertificateSpec& wanted, const Credential* issuer)
{
    static long serial = 1;
    Credential made;
    made.key.reset(EVP_RSA_gen(static_cast<unsigned>(wanted.keyBits)));
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), wanted.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert), wanted.notAfter);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(wanted.commonName.c_str()), -1, -1, 0);
    // A self-signed certificate is its own issuer, so its subject name must be filled in before it
    // is copied as the issuer name.
    X509* issuerCert = issuer != nullptr ? issuer->cert.get() : cert;
    EVP_PKEY* issuerKey = issuer != nullptr ? issuer->key.get() : made.key.get();
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    if (wanted.ca) {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
    }
    addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    if (issuer != nullptr)
        addExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    const std::string names = subjectAltNames(wanted);
    if (!names.empty())
        addExtension(cert, issuerCert, NID_subject_alt_name, names);
    // The signature covers everything set above, so it has to come last.
    X509_sign(cert, issuerKey, EVP_get_digestbyname(wanted.digest.c_str()));
    return made;
}

bool writeCertificates(const std::string& path, const std::vector<const Credential*>& chain)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool written = true;
    for (const Credential* credential : chain)
        written = written && PEM_write_X509(file, credential->cert.get()) == 1;
    // fclose stands first so that the file is closed even after a failed write; an error while
    // flushing also gives false.
    return std::fclose(file) == 0 && written;
}

bool writeKey(const std::string& path, const Credential& credential)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool written = PEM_write_PrivateKey(file, credential.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(file) == 0 && written;
}

} // namespace zorva::test
