#pragma once

// The TLS configuration of a wss upload: what the signalling trusts (the CA file or folders of
// SSL_CERT_FILE and SSL_CERT_DIR, then the system's store), the server's chain and name verified,
// and the signalling's floor (oldest version, security level, cipher suites, key exchange groups,
// TlsClientSettings).
//
// Thread affinity: any thread; the upload builds it on the GUI thread for each connection.

#include <QSslConfiguration>

namespace zorva::record {

QSslConfiguration uploadTlsConfiguration();

} // namespace zorva::record
