// The TLS socket against a TLS server on loopback whose certificates come from a test CA made
// with the openssl command and trusted through SSL_CERT_FILE.

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "log_capture.h"
#include "loopback_server.h"
#include "network/ssl/uv_ssl_socket.h"
#include "socket_fixture.h"
#include "test_env.h"

using zorva::test::errorEvent;
using zorva::test::LoopbackServer;
using zorva::test::RecordingSocketListener;
using zorva::test::waitUntil;
using Behaviour = LoopbackServer::Behaviour;
using Events = std::vector<std::string>;

namespace {

// Sends "hello" as soon as the socket reports the connection, when asked to, and closes the socket
// on an error as the WebSocket above it does.
class GreetingListener : public RecordingSocketListener {
public:
    // Not owned. The fixture sets it before connecting, since the handlers below use it without a
    // check.
    UVSocket* socket{nullptr};
    bool greet{false};
    bool closeOnError{false};
    void onConnect(int status) override
    {
        // Recording comes first, so "connect 0" is in the list before the send can cause anything
        // further.
        RecordingSocketListener::onConnect(status);
        if (greet)
            socket->send("hello", 5);
    }
    void onError(int code) override
    {
        // The error is recorded before close() reports, which gives the order error, then "close"
        // that the table below expects.
        RecordingSocketListener::onError(code);
        if (closeOnError)
            socket->close();
    }
};

struct TlsFixture : zorva::test::SocketFixture<UVSslSocket, GreetingListener> {
    // serverName is captured by reference and may be a temporary, as when a test passes a string
    // literal, so the callback is good only while the fixture is being constructed.
    TlsFixture(const std::string& serverName, bool greet, bool closeOnError = false)
        : SocketFixture([this, &serverName](UVSslSocket& socket) {
              socket.setServerName(serverName);
              listener.socket = &socket;
          })
    {
        listener.greet = greet;
        listener.closeOnError = closeOnError;
    }
};

class UVSslSocketTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so all tests share one set of certificates.
    static void SetUpTestSuite()
    {
        s_dir = new std::string(zorva::test::makeTempDir("tls"));
        // The steps are joined by && so that the first failure fails the whole script. All the
        // server certificates use leaf.key and differ in what the cases test: the name, the
        // issuer, or the validity, where -days -1 puts the end one day in the past. Only ca.pem
        // becomes trusted, so other-ca.pem plays the unknown CA.
        const std::string script = "cd '" + *s_dir + "' && "
                                                     "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout ca.key -out ca.pem -subj '/CN=Zorva Test CA' && "
                                                     "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout other-ca.key -out other-ca.pem -subj '/CN=Unknown CA' && "
                                                     "openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=localhost' && "
                                                     "printf 'subjectAltName=DNS:localhost\\n' > dns.ext && "
                                                     "printf 'subjectAltName=IP:127.0.0.1\\n' > ip.ext && "
                                                     "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 30 -extfile dns.ext -out localhost.pem && "
                                                     "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 30 -extfile ip.ext -out ip.pem && "
                                                     "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days -1 -extfile dns.ext -out expired.pem && "
                                                     "openssl x509 -req -in leaf.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial -sha256 -days 30 -extfile dns.ext -out unknown-ca.pem && "
                                                     "openssl req -x509 -key leaf.key -sha256 -days 30 -subj '/CN=localhost' -addext subjectAltName=DNS:localhost -out self-signed.pem";
        // The parentheses make the redirection cover every command of the script and not just the
        // last.
        ASSERT_EQ(zorva::test::runCommand("(" + script + ") >/dev/null 2>&1"), 0) << "making the test certificates failed";
        // The socket verifies against OpenSSL's default trust store, which reads this variable.
        setenv("SSL_CERT_FILE", (*s_dir + "/ca.pem").c_str(), 1);
    }

    // A server context presenting the named certificate with the leaf key.
    static SSL_CTX* serverContext(const std::string& certificate)
    {
        // Contexts are kept by file name and handed out again, so several servers may use the same
        // one, one after another.
        auto& contexts = *s_contexts;
        auto found = contexts.find(certificate);
        if (found != contexts.end())
            return found->second;
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // The function returns a value, which rules out the ASSERT macros; a failure is recorded
        // and the test goes on.
        EXPECT_EQ(SSL_CTX_use_certificate_file(ctx, (*s_dir + "/" + certificate).c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, (*s_dir + "/leaf.key").c_str(), SSL_FILETYPE_PEM), 1);
        contexts[certificate] = ctx;
        return ctx;
    }

    static std::string* s_dir;
    static std::map<std::string, SSL_CTX*>* s_contexts;
};

std::string* UVSslSocketTest::s_dir = nullptr;
std::map<std::string, SSL_CTX*>* UVSslSocketTest::s_contexts = new std::map<std::string, SSL_CTX*>;

} // namespace

TEST_F(UVSslSocketTest, ReportsEachSituationToItsListener)
{
    // 40000 bytes exceed two pieces of 16384, so at least three are needed: 16384 + 16384 + 7232.
    const std::string large(40000, 'L');
    // until is the event waited for first, and expected is the complete list, which may go on
    // after it: a refused certificate waits for the error and then also expects the "close" made
    // by the listener.
    struct TlsCase {
        const char* name;
        const char* certificate;
        const char* serverName;
        Behaviour behaviour;
        std::string greeting; // what the server sends after the handshake (Greet)
        bool clientGreets;
        std::string until; // the event that ends the case
        Events expected;
        bool serverGetsHello;
    };
    const std::vector<TlsCase> cases = {
        {"good certificate for localhost", "localhost.pem", "localhost", Behaviour::Collect, "", true, "connect 0", {"connect 0"}, true},
        {"the same certificate reached as 127.0.0.1", "localhost.pem", "127.0.0.1", Behaviour::Collect, "", true, errorEvent(-1), {errorEvent(-1), "close"}, false},
        {"a certificate with the address in its names", "ip.pem", "127.0.0.1", Behaviour::Collect, "", true, "connect 0", {"connect 0"}, true},
        {"a certificate of an unknown CA", "unknown-ca.pem", "localhost", Behaviour::Collect, "", true, errorEvent(-1), {errorEvent(-1), "close"}, false},
        {"an expired certificate", "expired.pem", "localhost", Behaviour::Collect, "", true, errorEvent(-1), {errorEvent(-1), "close"}, false},
        {"a self-signed certificate", "self-signed.pem", "localhost", Behaviour::Collect, "", true, errorEvent(-1), {errorEvent(-1), "close"}, false},
        {"the server's close_notify", "localhost.pem", "localhost", Behaviour::CloseNotify, "", false, "close", {"connect 0", "close"}, false},
        {"the server closes the TCP connection", "localhost.pem", "localhost", Behaviour::TcpClose, "", false, errorEvent(UV_EOF), {"connect 0", errorEvent(UV_EOF), "close"}, false},
        {"more than 16384 bytes decrypted at once", "localhost.pem", "localhost", Behaviour::Greet, large, false, "receive", {"connect 0", "receive"}, false},
        {"a fatal alert after the handshake", "localhost.pem", "localhost", Behaviour::RawAlert, "", false, errorEvent(-1), {"connect 0", errorEvent(-1), "close"}, false},
        // The sockets share one TLS context: every check above stayed with its own connection.
        {"good certificate for localhost after the refusals", "localhost.pem", "localhost", Behaviour::Collect, "", true, "connect 0", {"connect 0"}, true},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the count at the end sees only this connection's
        // lines.
        zorva::test::LogCapture logs;
        LoopbackServer server("127.0.0.1", c.behaviour, serverContext(c.certificate), c.greeting);
        TlsFixture fixture(c.serverName, c.clientGreets, true);
        ASSERT_EQ(fixture.connect("127.0.0.1", server.port()), 0);
        ASSERT_TRUE(fixture.waitFor(c.until));
        // The listener closes the socket on an error: let that report arrive too.
        EXPECT_TRUE(waitUntil([&] { return fixture.listener.events().size() >= c.expected.size(); }));
        if (!c.greeting.empty()) {
            ASSERT_TRUE(waitUntil([&] { return fixture.listener.received().size() >= c.greeting.size(); }));
            // Comparing inside EXPECT_TRUE keeps 40000 characters out of the failure message.
            EXPECT_TRUE(fixture.listener.received() == c.greeting);
            std::vector<size_t> sizes = fixture.listener.receiveSizes();
            // The event list of this case holds a single "receive" although three or more pieces
            // arrive, so the split can be checked only through the recorded sizes.
            EXPECT_GE(sizes.size(), 3u);
            for (size_t size : sizes)
                EXPECT_LE(size, 16384u);
        }
        if (c.serverGetsHello) {
            EXPECT_TRUE(waitUntil([&] { return server.received() == "hello"; }));
        } else if (c.until == errorEvent(-1) && c.expected.front() != "connect 0") {
            // A refused server gets the client's alert, never a byte of application data.
            EXPECT_TRUE(waitUntil([&] { return server.handshakesFailed() == 1; }));
            // Checked after the failed handshake has been counted, so that an empty result means
            // something. The client was told to greet in these cases, but without a reported
            // connection it never sends.
            EXPECT_EQ(server.received(), "");
        }
        // The wait above is satisfied by the number of events; this compares their kind and order
        // and catches extra ones.
        EXPECT_EQ(fixture.listener.events(), c.expected);
        // Every TLS failure says why in the log.
        if (c.until == errorEvent(-1)) {
            // The first expected event tells the two phases apart: the fatal alert case starts
            // with "connect 0" and needs the "connection ... failed" text, while the refused
            // certificates need the "handshake ... refused" text. Exactly one such line must be
            // logged.
            const bool afterHandshake = c.expected.front() == "connect 0";
            EXPECT_EQ(logs.count(afterHandshake ? "TLS connection with " + std::string(c.serverName) + " failed: "
                                                : "TLS handshake with " + std::string(c.serverName) + " refused: "),
                      1);
        }
    }
}

TEST_F(UVSslSocketTest, ACloseAfterThePeerClosedReportsAgainSafely)
{
    LoopbackServer server("127.0.0.1", Behaviour::CloseNotify, serverContext("localhost.pem"));
    TlsFixture fixture("localhost", false);
    ASSERT_EQ(fixture.connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(fixture.waitFor("close"));
    // The peer's close_notify has already produced one "close". Calling close() again adds a
    // second, so an owner must cope with being told twice.
    fixture.loop.run([&] { fixture.socket->close(); });
    EXPECT_EQ(fixture.listener.events(), (Events{"connect 0", "close", "close"}));
    // After the close a send is turned down by its return value, as on the plain socket.
    fixture.loop.run([&] { EXPECT_FALSE(fixture.socket->send("late", 4)); });
}

TEST_F(UVSslSocketTest, LargeSendsArriveWholeAndInOrder)
{
    LoopbackServer server("127.0.0.1", Behaviour::Collect, serverContext("localhost.pem"));
    // No greeting here, so that "hello" does not end up in front of the bytes the server collects.
    TlsFixture fixture("localhost", false);
    ASSERT_EQ(fixture.connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(fixture.waitFor("connect 0"));
    zorva::test::expectLargeSendsArrive(fixture, server, 8, 200 * 1024);
}

// Deleting a socket at any point leaves libuv and the engine nothing to call back into it
// (checked by ASan: the listener is freed together with the socket).
TEST_F(UVSslSocketTest, NoCallbackReachesADeletedSocket)
{
    LoopbackServer server("127.0.0.1", Behaviour::Collect, serverContext("localhost.pem"));
    // The name has to match the DNS entry in localhost.pem, or the handshake would be refused as
    // in the table above.
    zorva::test::deleteAtEveryStage<UVSslSocket>(server.port(), 1024 * 1024,
                                                 [](UVSslSocket& socket) { socket.setServerName("localhost"); });
}
