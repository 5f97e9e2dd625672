// What the TLS socket accepts from a server, as a table: certificate chains, names (from the
// subjectAltName only), validity, weak keys and signatures, old protocol versions, and cipher
// suites without authentication, forward secrecy or an AEAD cipher (TLS 1.2), each
// refused with -1 and its reason in the log. The process runs under a system OpenSSL
// configuration that allows everything (OPENSSL_CONF, set by the test's CTest entry), so every
// refusal comes from the socket's own floor. The certificates come from a test CA made with the
// OpenSSL API and trusted through SSL_CERT_FILE. Then what the socket resumes: only a session a
// verified handshake with the same name and port was given, and a full, verified handshake
// whenever the server declines it.

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "log_capture.h"
#include "loopback_server.h"
#include "network/ssl/shared_tls_context.h"
#include "network/ssl/tls_policy.h"
#include "network/ssl/tls_session_cache.h"
#include "network/ssl/uv_ssl_socket.h"
#include "socket_fixture.h"
#include "test_certificates.h"
#include "test_env.h"

using namespace zorva::test;
using Behaviour = LoopbackServer::Behaviour;
using Events = std::vector<std::string>;

namespace {

// Closes the socket on an error, as the WebSocket above it does.
class ClosingListener : public RecordingSocketListener {
public:
    UVSocket* socket{nullptr};
    void onError(int code) override
    {
        RecordingSocketListener::onError(code);
        socket->close();
    }
};

struct TlsClient : SocketFixture<UVSslSocket, ClosingListener> {
    explicit TlsClient(const std::string& serverName)
        : SocketFixture([this, &serverName](UVSslSocket& socket) {
              socket.setServerName(serverName);
              listener.socket = &socket;
          })
    {
    }
};

// What the server offers besides its certificate.
enum class ServerKind {
    Modern,
    Tls10Only,
    Tls11Only,
    AnonymousOnly,
    Tls12RsaKeyExchange, // AES128-SHA: RSA key exchange (no forward secrecy), CBC
    Tls12EcdheCbc,       // ECDHE-RSA-AES128-SHA: forward secrecy, but CBC
    Tls12EcdheAead,      // ECDHE-RSA-AES128-GCM-SHA256
};

class TlsVerifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new std::string(makeTempDir("tls-verify"));
        s_files = new std::map<std::string, std::string>;
        CertificateSpec rootSpec;
        rootSpec.commonName = "Zorva Test Root";
        rootSpec.ca = true;
        Credential root = issueCertificate(rootSpec, nullptr);
        CertificateSpec intermediateSpec;
        intermediateSpec.commonName = "Zorva Test Intermediate";
        intermediateSpec.ca = true;
        Credential intermediate = issueCertificate(intermediateSpec, &root);
        Credential otherRoot = issueCertificate(rootSpec, nullptr);

        auto leafSpec = [] {
            CertificateSpec wanted;
            wanted.commonName = "localhost";
            wanted.dnsNames = {"localhost"};
            wanted.ipAddresses = {"127.0.0.1"};
            return wanted;
        };
        CertificateSpec expired = leafSpec();
        expired.notBefore = -30L * 24 * 3600;
        expired.notAfter = -24L * 3600;
        CertificateSpec notYetValid = leafSpec();
        notYetValid.notBefore = 24L * 3600;
        notYetValid.notAfter = 30L * 24 * 3600;
        CertificateSpec rsa1024 = leafSpec();
        rsa1024.keyBits = 1024;
        CertificateSpec sha1 = leafSpec();
        sha1.digest = "SHA1";
        // The name in the subject's common name alone, no subjectAltName.
        CertificateSpec commonNameOnly;
        commonNameOnly.commonName = "localhost";

        // Each server certificate file with the chain it presents, and its key.
        auto keep = [](const std::string& name, const Credential& leaf, std::vector<const Credential*> chain) {
            const std::string base = *s_dir + "/" + name;
            chain.insert(chain.begin(), &leaf);
            ASSERT_TRUE(writeCertificates(base + ".pem", chain));
            ASSERT_TRUE(writeKey(base + ".key", leaf));
            (*s_files)[name] = base;
        };
        Credential good = issueCertificate(leafSpec(), &root);
        Credential viaIntermediate = issueCertificate(leafSpec(), &intermediate);
        keep("good", good, {});
        keep("with-intermediate", viaIntermediate, {&intermediate});
        keep("missing-intermediate", viaIntermediate, {});
        keep("unknown-ca", issueCertificate(leafSpec(), &otherRoot), {});
        keep("self-signed", issueCertificate(leafSpec(), nullptr), {});
        keep("expired", issueCertificate(expired, &root), {});
        keep("not-yet-valid", issueCertificate(notYetValid, &root), {});
        keep("rsa-1024", issueCertificate(rsa1024, &root), {});
        keep("sha-1", issueCertificate(sha1, &root), {});
        keep("common-name-only", issueCertificate(commonNameOnly, &root), {});
        ASSERT_TRUE(writeCertificates(*s_dir + "/root.pem", {&root}));
        // The socket verifies against OpenSSL's default trust store, which reads this variable.
        setenv("SSL_CERT_FILE", (*s_dir + "/root.pem").c_str(), 1);
    }

    static SSL_CTX* serverContext(const std::string& certificate, ServerKind kind)
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        s_contexts.emplace_back(ctx, &SSL_CTX_free);
        // The server allows what its case needs, whatever the client then accepts.
        SSL_CTX_set_security_level(ctx, 0);
        const std::string base = (*s_files)[certificate];
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx, (base + ".pem").c_str()), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, (base + ".key").c_str(), SSL_FILETYPE_PEM), 1);
        switch (kind) {
        case ServerKind::Modern:
            break;
        case ServerKind::Tls10Only:
            SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
            EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0"), 1);
            break;
        case ServerKind::Tls11Only:
            SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
            SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
            EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0"), 1);
            break;
        case ServerKind::AnonymousOnly:
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
            EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, "aNULL:@SECLEVEL=0"), 1);
            SSL_CTX_set_dh_auto(ctx, 1);
            break;
        case ServerKind::Tls12RsaKeyExchange:
            tls12Only(ctx, "AES128-SHA");
            break;
        case ServerKind::Tls12EcdheCbc:
            tls12Only(ctx, "ECDHE-RSA-AES128-SHA");
            break;
        case ServerKind::Tls12EcdheAead:
            tls12Only(ctx, "ECDHE-RSA-AES128-GCM-SHA256");
            break;
        }
        return ctx;
    }

    // A server that speaks TLS 1.2 at most, with this one cipher suite.
    static void tls12Only(SSL_CTX* ctx, const char* cipher)
    {
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, (std::string(cipher) + ":@SECLEVEL=0").c_str()), 1);
    }

    static std::string* s_dir;
    static std::map<std::string, std::string>* s_files;
    static std::vector<std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>> s_contexts;
};

std::string* TlsVerifyTest::s_dir = nullptr;
std::map<std::string, std::string>* TlsVerifyTest::s_files = nullptr;
std::vector<std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)>> TlsVerifyTest::s_contexts;

} // namespace

TEST_F(TlsVerifyTest, TheSystemConfigurationOfThisProcessAllowsEverything)
{
    // Without this the table below would not show that the floor is the socket's own.
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> plain(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    ASSERT_NE(std::getenv("OPENSSL_CONF"), nullptr);
    EXPECT_EQ(SSL_CTX_get_security_level(plain.get()), 0);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(plain.get()), TLS1_VERSION);
}

namespace {

// The key exchange group of the server's last finished handshake.
std::atomic<int> g_negotiatedGroup{0};

void recordGroup(const SSL* ssl, int where, int)
{
    if (where & SSL_CB_HANDSHAKE_DONE)
        g_negotiatedGroup = SSL_get_negotiated_group(const_cast<SSL*>(ssl));
}

} // namespace

TEST_F(TlsVerifyTest, TheClientOffersTheCheapestKeyExchangeFirstWhateverTheSystemOrder)
{
    struct Case {
        const char* serverGroups;
        int expected;
    };
    // The system order above puts P-384 first. A server that allows X25519 takes the client's
    // first share even when it lists X25519 last; one that does not asks for another share.
    const std::vector<Case> cases = {
        {"P-384:P-521:P-256:X25519", NID_X25519},
        {"P-256:P-384", NID_X9_62_prime256v1},
        {"P-384", NID_secp384r1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverGroups);
        SSL_CTX* ctx = serverContext("good", ServerKind::Modern);
        ASSERT_EQ(SSL_CTX_set1_groups_list(ctx, c.serverGroups), 1);
        SSL_CTX_set_info_callback(ctx, recordGroup);
        g_negotiatedGroup = 0;
        LoopbackServer server("127.0.0.1", Behaviour::Collect, ctx);
        TlsClient client("localhost");
        ASSERT_EQ(client.connect("127.0.0.1", server.port()), 0);
        ASSERT_TRUE(client.waitFor("connect 0"));
        ASSERT_TRUE(client.send("hello"));
        EXPECT_TRUE(waitUntil([&] { return server.received() == "hello"; }));
        EXPECT_EQ(g_negotiatedGroup.load(), c.expected);
    }
}

TEST_F(TlsVerifyTest, ServersAreAcceptedOnlyWithATrustedStrongChainForTheirName)
{
    struct Case {
        const char* name;
        const char* certificate;
        const char* serverName;
        ServerKind kind;
        // Empty: the connection opens. Otherwise the reason the refusal is logged with.
        std::string refusal;
    };
    const std::string verify = "certificate verification failed: ";
    const std::vector<Case> cases = {
        {"good chain", "good", "localhost", ServerKind::Modern, ""},
        {"good chain reached by address", "good", "127.0.0.1", ServerKind::Modern, ""},
        {"chain with an intermediate", "with-intermediate", "localhost", ServerKind::Modern, ""},
        {"missing intermediate", "missing-intermediate", "localhost", ServerKind::Modern,
         verify + "unable to get local issuer certificate"},
        {"wrong host", "good", "zorva.example", ServerKind::Modern, verify + "hostname mismatch"},
        {"wrong address", "good", "127.0.0.2", ServerKind::Modern, verify + "IP address mismatch"},
        {"unknown CA", "unknown-ca", "localhost", ServerKind::Modern, verify + "unable to get local issuer certificate"},
        {"self-signed", "self-signed", "localhost", ServerKind::Modern, verify + "self-signed certificate"},
        {"expired", "expired", "localhost", ServerKind::Modern, verify + "certificate has expired"},
        {"not yet valid", "not-yet-valid", "localhost", ServerKind::Modern, verify + "certificate is not yet valid"},
        {"RSA-1024 key", "rsa-1024", "localhost", ServerKind::Modern, verify + "EE certificate key too weak"},
        {"SHA-1 signature", "sha-1", "localhost", ServerKind::Modern, verify + "CA signature digest algorithm too weak"},
        {"TLS 1.0 only", "good", "localhost", ServerKind::Tls10Only, "tlsv1 alert protocol version"},
        {"TLS 1.1 only", "good", "localhost", ServerKind::Tls11Only, "tlsv1 alert protocol version"},
        {"unauthenticated cipher suites only", "good", "localhost", ServerKind::AnonymousOnly, "sslv3 alert handshake failure"},
        {"name in the common name only", "common-name-only", "localhost", ServerKind::Modern,
         verify + "hostname mismatch"},
        {"TLS 1.2 with RSA key exchange", "good", "localhost", ServerKind::Tls12RsaKeyExchange,
         "sslv3 alert handshake failure"},
        {"TLS 1.2 with ECDHE and CBC", "good", "localhost", ServerKind::Tls12EcdheCbc, "sslv3 alert handshake failure"},
        {"TLS 1.2 with ECDHE and AES-GCM", "good", "localhost", ServerKind::Tls12EcdheAead, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        LoopbackServer server("127.0.0.1", Behaviour::Collect, serverContext(c.certificate, c.kind));
        TlsClient client(c.serverName);
        ASSERT_EQ(client.connect("127.0.0.1", server.port()), 0);
        if (c.refusal.empty()) {
            ASSERT_TRUE(client.waitFor("connect 0"));
            ASSERT_TRUE(client.send("hello"));
            EXPECT_TRUE(waitUntil([&] { return server.received() == "hello"; }));
            EXPECT_EQ(client.listener.events(), Events{"connect 0"});
            continue;
        }
        ASSERT_TRUE(client.waitFor("close"));
        EXPECT_EQ(client.listener.events(), (Events{errorEvent(-1), "close"}));
        EXPECT_EQ(server.received(), "");
        const std::string line = "TLS handshake with " + std::string(c.serverName) + " refused: ";
        EXPECT_EQ(logs.count(line), 1);
        EXPECT_EQ(logs.count(line + c.refusal), 1) << ::testing::PrintToString(logs.lines());
    }
}

namespace {

// Whether the server's last finished handshake resumed a session; -1 before the first.
std::atomic<int> g_serverResumed{-1};

void recordResumption(const SSL* ssl, int where, int)
{
    if (where & SSL_CB_HANDSHAKE_DONE)
        g_serverResumed = SSL_session_reused(const_cast<SSL*>(ssl));
}

// The sessions the process's client context keeps for the name and port.
size_t sessionsHeld(const std::string& name, int port)
{
    SSL_CTX* ctx = SharedTlsContext::acquire();
    size_t held = TlsSessionCache::held(ctx, name, port);
    SSL_CTX_free(ctx);
    return held;
}

const char* const kGreeting = "hi";

// What one connection under a name came to: opened (the greeting arrived, so the sessions the
// server gave before it are kept) and whether the server resumed, or refused.
struct Outcome {
    bool opened{false};
    int resumed{-1};
};

Outcome connectAs(const std::string& name, const LoopbackServer& server)
{
    g_serverResumed = -1;
    TlsClient client(name);
    EXPECT_EQ(client.connect("127.0.0.1", server.port()), 0);
    Outcome outcome;
    outcome.opened = waitUntil([&] { return client.listener.received() == kGreeting || client.listener.has("close"); }) &&
                     client.listener.received() == kGreeting;
    outcome.resumed = g_serverResumed.load();
    return outcome;
}

} // namespace

TEST_F(TlsVerifyTest, ASessionIsResumedOnlyUnderTheNameAndPortItWasVerifiedFor)
{
    SSL_CTX* ctx = serverContext("good", ServerKind::Modern);
    SSL_CTX_set_info_callback(ctx, recordResumption);
    LoopbackServer server("127.0.0.1", Behaviour::Greet, ctx, kGreeting);
    struct Case {
        const char* name;
        bool opens;
        int resumed;
    };
    // The certificate names localhost and 127.0.0.1 only.
    const std::vector<Case> cases = {
        {"localhost", true, 0},
        {"localhost", true, 1},
        {"127.0.0.1", true, 0},
        {"zorva.example", false, 0},
        {"127.0.0.1", true, 1},
        {"localhost", true, 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(i) + " " + c.name);
        LogCapture logs;
        Outcome outcome = connectAs(c.name, server);
        EXPECT_EQ(outcome.opened, c.opens);
        if (!c.opens) {
            // A name the certificate does not hold is checked, not resumed under another's session.
            EXPECT_EQ(logs.count("TLS handshake with zorva.example refused: certificate verification failed: "
                                 "hostname mismatch"),
                      1);
            EXPECT_EQ(sessionsHeld(c.name, server.port()), 0u);
            continue;
        }
        EXPECT_EQ(outcome.resumed, c.resumed);
        EXPECT_GT(sessionsHeld(c.name, server.port()), 0u);
    }
}

TEST_F(TlsVerifyTest, AServerThatDeclinesTheSessionGetsAFullVerifiedHandshake)
{
    struct Case {
        const char* certificate;
        // Empty: the connection opens. Otherwise the reason the refusal is logged with.
        std::string refusal;
    };
    // The server's keys change with its context, so it cannot resume what the first one gave.
    const std::string verify = "certificate verification failed: ";
    const std::vector<Case> cases = {
        {"good", ""},
        {"with-intermediate", ""},
        {"unknown-ca", verify + "unable to get local issuer certificate"},
        {"expired", verify + "certificate has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        SSL_CTX* first = serverContext("good", ServerKind::Modern);
        SSL_CTX_set_info_callback(first, recordResumption);
        LoopbackServer server("127.0.0.1", Behaviour::Greet, first, kGreeting);
        ASSERT_TRUE(connectAs("localhost", server).opened);
        ASSERT_GT(sessionsHeld("localhost", server.port()), 0u);

        SSL_CTX* changed = serverContext(c.certificate, ServerKind::Modern);
        SSL_CTX_set_info_callback(changed, recordResumption);
        server.useTlsContext(changed);
        LogCapture logs;
        Outcome outcome = connectAs("localhost", server);
        if (c.refusal.empty()) {
            EXPECT_TRUE(outcome.opened);
            EXPECT_EQ(outcome.resumed, 0);
            // The new server's sessions are kept and resumed next time.
            EXPECT_GT(sessionsHeld("localhost", server.port()), 0u);
            EXPECT_EQ(connectAs("localhost", server).resumed, 1);
            continue;
        }
        EXPECT_FALSE(outcome.opened);
        EXPECT_EQ(logs.count("TLS handshake with localhost refused: " + c.refusal), 1)
            << ::testing::PrintToString(logs.lines());
        // Nothing is kept from the refused handshake, and nothing for that server any more.
        EXPECT_EQ(sessionsHeld("localhost", server.port()), 0u);
        EXPECT_FALSE(connectAs("localhost", server).opened);
    }
}
