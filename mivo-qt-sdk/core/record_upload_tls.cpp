/*
 * Builds the TLS configuration in layers: Qt's default, then peer verification, a TLS 1.2 floor
 * and the collected CA certificates, and last the options from TlsClientSettings if those are
 * valid. The settings are read anew at each call, and the changes go to a copy, so Qt's default
 * configuration stays as it was.
 */
#include "core/record_upload_tls.h"

#include "network/ssl/tls_client_settings.h"

#include <QSslCertificate>

#define MSC_CLASS "q_record_upload"
#include "mediasoupclient/Logger.hpp"

namespace zorva::record {

namespace {

QList<QSslCertificate> trustedCertificates(const TlsClientSettings& settings)
{
    QList<QSslCertificate> certificates;
    for (const std::string& file : settings.caFiles) {
        const QList<QSslCertificate> read = QSslCertificate::fromPath(QString::fromStdString(file), QSsl::Pem);
        // A file without a readable certificate is only logged; the remaining sources still count.
        if (read.isEmpty())
            MSC_WARN("no certificate in %s", file.c_str());
        certificates += read;
    }
    for (const std::string& folder : settings.caDirectories)
        certificates += QSslCertificate::fromPath(QString::fromStdString(folder) + "/*", QSsl::Pem,
                                                  QSslCertificate::PatternSyntax::Wildcard);
    certificates += QSslConfiguration::systemCaCertificates();
    return certificates;
}

} // namespace

QSslConfiguration uploadTlsConfiguration()
{
    const TlsClientSettings settings = TlsClientSettings::current();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setCaCertificates(trustedCertificates(settings));
    // Without valid settings the protocol floor and verification set above still apply.
    if (settings.valid) {
        // OpenSSL's own configuration commands, applied by Qt to its context.
        tls.setBackendConfigurationOption("MinProtocol", QByteArray::fromStdString(settings.minimumVersionName));
        // The security level travels inside the cipher string: level 2 appends ":@SECLEVEL=2" to
        // the cipher list.
        tls.setBackendConfigurationOption(
            "CipherString", QByteArray::fromStdString(settings.ciphers + ":@SECLEVEL=" + std::to_string(settings.securityLevel)));
        tls.setBackendConfigurationOption("Groups", QByteArray::fromStdString(settings.groups));
    }
    return tls;
}

} // namespace zorva::record
