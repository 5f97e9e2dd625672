// The WebSocket client against a raw server on loopback whose bytes the test writes by hand:
// the URL split, the upgrade request and its answer, the frame reader (a table of server
// frames), control frames and the writer's framing.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network/log_redaction.h"
#include "network/uv_websocket.h"
#include "network/ws_handshake.h"
#include "ws_test_support.h"

namespace {

using namespace zorva::test;
using namespace std::chrono_literals;

// A WebSocket on a loop thread, reporting to a recording listener.
class WebsocketFixture : public ::testing::Test {
protected:
    // The socket is created on the loop thread because libuv handles may only be touched from the
    // thread that runs their loop. Calls that act on a UVWebsocket, such as connect, send and
    // close, go through loop.run for the same reason.
    void SetUp() override
    {
        loop.run([&] {
            websocket = std::make_unique<UVWebsocket>(loop.loop());
            websocket->setListener(&listener);
        });
    }
    // Sockets are closed and destroyed on the loop thread while the loop still runs. The test body
    // has ended by now, so its local RawWsServer objects are already gone, but the listeners still
    // exist and can take a report made while closing.
    void TearDown() override
    {
        loop.run([&] {
            websocket->close();
            websocket.reset();
            for (auto& other : others) {
                other->ws->close();
            }
            others.clear();
        });
    }
    // A further WebSocket and its listener; closed and released by TearDown.
    struct Peer {
        // Declared before ws so that it is destroyed after it: the socket was given a plain
        // pointer to this listener.
        MessageListener listener;
        std::unique_ptr<UVWebsocket> ws;
    };
    Peer& newPeer()
    {
        // Peers are held by pointer, so the reference returned here stays valid while later calls
        // make the vector grow. The refused-upgrade test depends on that: it keeps its case peer
        // while adding a probe peer.
        others.push_back(std::make_unique<Peer>());
        Peer& peer = *others.back();
        loop.run([&] {
            peer.ws = std::make_unique<UVWebsocket>(loop.loop());
            peer.ws->setListener(&peer.listener);
        });
        return peer;
    }
    void connectOther(UVWebsocket* ws, const std::string& url)
    {
        // Returns once connect() has been called, not once the connection stands; the outcome
        // arrives at the listener. An unusable URL has already been reported by then, and the test
        // of such URLs relies on it.
        loop.run([&] { ws->connect(url); });
    }
    void connect(const std::string& url)
    {
        loop.run([&] { websocket->connect(url); });
    }
    // Connects to the raw server and completes the upgrade.
    void openOn(RawWsServer& server)
    {
        // The order is fixed: the answer carries an accept value worked out from the
        // Sec-WebSocket-Key of the request, so acceptClient must have read the request before
        // acceptResponse builds it. The function returns void because the gtest ASSERT macros
        // leave it with a plain return.
        connect(server.url("/?peerId=p"));
        ASSERT_TRUE(server.acceptClient());
        ASSERT_TRUE(server.write(server.acceptResponse()));
        ASSERT_TRUE(listener.waitFor("connect 0"));
    }

    // Members are destroyed in reverse order. The log capture comes first, so it exists before the
    // loop thread object and is released after it; the listener likewise outlives websocket, which
    // points to it.
    LogCapture logs;
    LoopThread loop;
    MessageListener listener;
    std::unique_ptr<UVWebsocket> websocket;
    std::vector<std::unique_ptr<Peer>> others;
};

TEST_F(WebsocketFixture, UpgradeRequestCarriesTheWholeUrlAndTheAuthorityAsHost)
{
    RawWsServer server;
    // No slash separates the authority from the query here. The request line is expected to repeat
    // this URL whole, scheme included, instead of a bare path, while Host holds just the address
    // and port.
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "?&rid=r&peerId=p";
    connect(url);
    ASSERT_TRUE(server.acceptClient());
    const std::string& request = server.request();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + url + " HTTP/1.1");
    EXPECT_EQ(server.requestHeader("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.requestHeader("Upgrade"), "websocket");
    EXPECT_EQ(server.requestHeader("Connection"), "Upgrade");
    EXPECT_EQ(server.requestHeader("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(server.requestHeader("Sec-WebSocket-Protocol"), "protoo");
    // A 16-byte key in base64: five groups of three bytes and one byte left over make six groups
    // of four characters, 24 with the padding.
    EXPECT_EQ(server.requestHeader("Sec-WebSocket-Key").size(), 24u);
    // Only the presence of Origin is asked for; its value is left open. The leading line break
    // keeps the match at the start of a header line.
    EXPECT_NE(request.find("\r\nOrigin:"), std::string::npos);
    EXPECT_EQ(websocket->port(), server.port());
}

TEST_F(WebsocketFixture, EveryConnectionDrawsAFreshKey)
{
    // Both upgrades stay unanswered, since the key is already visible in each request. The two
    // sockets share one loop and one process, so a key drawn once per process or per loop would
    // fail here.
    RawWsServer first;
    RawWsServer second;
    connect(first.url());
    ASSERT_TRUE(first.acceptClient());
    Peer& otherListenerPeer = newPeer();
    connectOther(otherListenerPeer.ws.get(), second.url());
    ASSERT_TRUE(second.acceptClient());
    EXPECT_NE(first.requestHeader("Sec-WebSocket-Key"), second.requestHeader("Sec-WebSocket-Key"));
}

TEST_F(WebsocketFixture, HeaderBlockSplitOverReadsAndAFirstFrameBehindIt)
{
    RawWsServer server;
    connect(server.url());
    ASSERT_TRUE(server.acceptClient());
    const std::string response = server.acceptResponse();
    // The two added bytes take in the line break, so the first write is exactly the status line.
    const size_t firstLineEnd = response.find("\r\n") + 2;
    ASSERT_TRUE(server.write(response.substr(0, firstLineEnd)));
    // Waiting for the log line proves that the client has read the first part on its own. Without
    // it TCP could join the writes and the header block would arrive in one piece.
    ASSERT_TRUE(logs.waitFor("code: 101"));
    ASSERT_TRUE(server.write(response.substr(firstLineEnd, 10)));
    // Logged once per read during the handshake, so a count of two means the ten further bytes
    // have been read as well.
    ASSERT_TRUE(logs.waitFor("Hand shake response:", 2));
    EXPECT_EQ(listener.events().size(), 0u) << "nothing is decided before the empty line";
    // The end of the header block and a first text frame in one write.
    ASSERT_TRUE(server.write(response.substr(firstLineEnd + 10) + serverFrame(1, "first")));
    ASSERT_TRUE(listener.waitForCount(2));
    EXPECT_EQ(listener.events(), (std::vector<std::string>{"connect 0", "message first"}));
}

TEST_F(WebsocketFixture, RefusedUpgradeIsReportedOnceAndLaterBytesAreIgnored)
{
    struct Case {
        const char* name;
        std::string response;
        std::string expected;
    };
    // The 403 and the 302 are reported with their own status. An answer that claims 101 without
    // the right accept value, or that has no status at all, gives UV_EPROTO.
    const Case cases[] = {
        {"403 without the subprotocol", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "error 403"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "error 302"},
        {"wrong accept value",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
         "error " + std::to_string(UV_EPROTO)},
        {"no accept value", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
         "error " + std::to_string(UV_EPROTO)},
        {"no status", "HELLO\r\n\r\n", "error " + std::to_string(UV_EPROTO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer& caseListenerPeer = newPeer();
        MessageListener& caseListener = caseListenerPeer.listener;
        RawWsServer server;
        connectOther(caseListenerPeer.ws.get(), server.url());
        ASSERT_TRUE(server.acceptClient());
        ASSERT_TRUE(server.write(c.response));
        ASSERT_TRUE(caseListener.waitFor(c.expected));
        // Taken after the refusal has been reported, so it includes the read that brought it.
        // Reads of the late bytes must not raise it; the probe's answer raises it by exactly one.
        const int receivedBefore = logs.count("Hand shake response:");
        // More header lines and a frame: ignored, nothing reported again.
        ASSERT_TRUE(server.write("X-More: 1\r\n\r\n" + serverFrame(1, "late")));
        ASSERT_TRUE(server.write(serverFrame(1, "later")));
        // The loop has read both writes once a call made after them returns and a further
        // frame read by another connection on the same loop has come through.
        RawWsServer probe;
        Peer& probeListenerPeer = newPeer();
        MessageListener& probeListener = probeListenerPeer.listener;
        connectOther(probeListenerPeer.ws.get(), probe.url());
        ASSERT_TRUE(probe.acceptClient());
        ASSERT_TRUE(probe.write(probe.acceptResponse()));
        ASSERT_TRUE(probeListener.waitFor("connect 0"));
        // Comparing the whole event list, not just its last entry, rules out a second error, a
        // close or a delivered "late" message.
        EXPECT_EQ(caseListener.events(), std::vector<std::string>{c.expected});
        EXPECT_EQ(logs.count("Hand shake response:"), receivedBefore + 1) << "only the probe's answer is read";
    }
}

TEST_F(WebsocketFixture, UpgradeIsAcceptedOnlyAsTheProtocolAsks)
{
    // Each answer is written with "{accept}" replaced by the accept value of the request's key.
    struct Case {
        const char* name;
        std::string response;
        std::string expected;
    };
    const std::string refused = "error " + std::to_string(UV_EPROTO);
    // The complete answer from which the two helpers below derive cases by altering one line, so
    // that each refusal made this way has a single cause.
    const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Protocol: protoo\r\n\r\n";
    // Removes the text from header up to and including the line break, so a header name is enough
    // to drop name and value. The header must occur in good: if find returned npos, erase would
    // throw std::out_of_range.
    auto without = [&](const std::string& header) {
        std::string text = good;
        const size_t at = text.find(header);
        return text.erase(at, text.find("\r\n", at) + 2 - at);
    };
    // Keeps the line break of the replaced line. A replacement can add a line by carrying a line
    // break inside it, as the repeated Connection header does.
    auto with = [&](const std::string& header, const std::string& replacement) {
        std::string text = good;
        const size_t at = text.find(header);
        return text.replace(at, text.find("\r\n", at) - at, replacement);
    };
    // Acceptance needs status 101, Upgrade and Connection tokens matched whole and in any case,
    // one matching accept value, protoo as the only subprotocol and no extension. "Upgraded"
    // therefore fails although it contains the token. Statuses 301, 403 and 500 are passed on as
    // they are, while 100, 200, 204 and the malformed 1010 give UV_EPROTO.
    const Case cases[] = {
        {"the answer as asked", good, "connect 0"},
        {"token lists and any case",
         "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, upgrade\r\n"
         "sec-websocket-accept:{accept}\r\nsec-websocket-protocol:  protoo \r\n\r\n",
         "connect 0"},
        {"header repeated with more tokens", with("Connection: Upgrade", "Connection: keep-alive\r\nConnection: Upgrade"),
         "connect 0"},
        {"200 OK with the right accept value", with("HTTP/1.1 101 Switching Protocols", "HTTP/1.1 200 OK"), refused},
        {"204", with("HTTP/1.1 101 Switching Protocols", "HTTP/1.1 204 No Content"), refused},
        {"100 Continue", with("HTTP/1.1 101 Switching Protocols", "HTTP/1.1 100 Continue"), refused},
        {"status of four digits", with("HTTP/1.1 101 Switching Protocols", "HTTP/1.1 1010 Switching"), refused},
        {"not HTTP", with("HTTP/1.1 101 Switching Protocols", "HELLO 101 Switching Protocols"), refused},
        {"no Upgrade", without("Upgrade: websocket"), refused},
        {"Upgrade to another protocol", with("Upgrade: websocket", "Upgrade: h2c"), refused},
        {"no Connection", without("Connection: Upgrade"), refused},
        {"Connection without the token", with("Connection: Upgrade", "Connection: keep-alive"), refused},
        {"Connection with the token inside a word", with("Connection: Upgrade", "Connection: Upgraded"), refused},
        {"no accept value", without("Sec-WebSocket-Accept"), refused},
        {"wrong accept value", with("Sec-WebSocket-Accept: {accept}", "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA="),
         refused},
        {"two accept values", with("Sec-WebSocket-Accept: {accept}", "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Accept: x"),
         refused},
        {"subprotocol chat", with("Sec-WebSocket-Protocol: protoo", "Sec-WebSocket-Protocol: chat"), refused},
        {"no subprotocol", without("Sec-WebSocket-Protocol"), refused},
        {"two subprotocols", with("Sec-WebSocket-Protocol: protoo", "Sec-WebSocket-Protocol: protoo, chat"), refused},
        {"an extension not asked for",
         with("Sec-WebSocket-Protocol: protoo", "Sec-WebSocket-Protocol: protoo\r\nSec-WebSocket-Extensions: permessage-deflate"),
         refused},
        {"refused with its status", "HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Accept: {accept}\r\n\r\n", "error 403"},
        {"HTTP/1.0 refusal keeps its status", "HTTP/1.0 500 Internal Server Error\r\n\r\n", "error 500"},
        {"redirect keeps its status", "HTTP/1.1 301 Moved Permanently\r\nLocation: ws://127.0.0.1:1/\r\n\r\n",
         "error 301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer& peer = newPeer();
        RawWsServer server;
        connectOther(peer.ws.get(), server.url());
        ASSERT_TRUE(server.acceptClient());
        std::string response = c.response;
        // The key is known only after acceptClient, so the placeholder is filled in here. It is 8
        // characters long. The base64 text put in its place has no braces, so the search cannot
        // find it again and the loop ends, also for an answer without a placeholder.
        for (size_t at; (at = response.find("{accept}")) != std::string::npos;) {
            response.replace(at, 8, WSHandshake::acceptFor(server.requestHeader("Sec-WebSocket-Key")));
        }
        // A frame behind the answer: delivered only when the upgrade is accepted.
        ASSERT_TRUE(server.write(response + serverFrame(1, "hello")));
        // The frame sent with the answer shows the difference: after an accepted upgrade it comes
        // out as a second event, after a refused one the error stays the only event.
        if (c.expected == "connect 0") {
            ASSERT_TRUE(peer.listener.waitForCount(2));
            EXPECT_EQ(peer.listener.events(), (std::vector<std::string>{"connect 0", "message hello"}));
        } else {
            ASSERT_TRUE(peer.listener.waitFor(c.expected));
            EXPECT_EQ(peer.listener.events(), std::vector<std::string>{c.expected});
            EXPECT_GE(logs.count("upgrade refused: status"), 1);
        }
    }
}

TEST_F(WebsocketFixture, UrlsThatCannotBeUsedAreReportedWithoutConnecting)
{
    struct Case {
        const char* url;
        int code;
    };
    // One case per reason: a scheme other than ws or wss, an empty host without and with a port, a
    // port that is no number, and a port above 65535.
    const Case cases[] = {
        {"ftp://10.0.0.5:21/", 401},
        {"ws://", 401},
        {"ws://:6016/", 401},
        {"ws://127.0.0.1:notaport/", 401},
        {"ws://127.0.0.1:70000/", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Peer& caseListenerPeer = newPeer();
        MessageListener& caseListener = caseListenerPeer.listener;
        connectOther(caseListenerPeer.ws.get(), c.url);
        // Checked without waiting: the error must have reached the listener by the time connect()
        // returns, so it has to be reported inside the call and not on a later turn of the loop.
        EXPECT_EQ(caseListener.events(), std::vector<std::string>{"error " + std::to_string(c.code)});
    }
    EXPECT_GE(logs.count("url is invalid"), 5);
}

TEST_F(WebsocketFixture, UnresolvableNameIsReportedWithTheResolversCode)
{
    // A label longer than 63 bytes: the resolver refuses the name itself, without asking any
    // name server (tests stay on this machine).
    connect("ws://" + std::string(64, 'a') + ".invalid:6016/");
    // Unlike the URL errors above, this report may come after connect() has returned, so the test
    // waits for it.
    ASSERT_TRUE(listener.waitForCount(1));
    const std::string event = listener.events()[0];
    ASSERT_EQ(event.rfind("error ", 0), 0u) << event;
    // Skips the six characters of "error ". libuv codes are negative, which keeps them apart from
    // the positive HTTP statuses and the 401 of a bad URL in the same event text.
    const int code = std::stoi(event.substr(6));
    EXPECT_LT(code, 0);
    EXPECT_EQ(code, UV_EAI_NONAME) << uv_err_name(code);
    EXPECT_EQ(listener.events().size(), 1u) << "no connect was started";
    EXPECT_EQ(logs.count("getaddrinfo call error"), 1);
}

TEST_F(WebsocketFixture, UrlWithoutPortTakesTheSchemesDefault)
{
    struct Case {
        const char* url;
        int port;
        const char* hostPort;
    };
    // hostPort keeps what the URL says: the default 80 or 443 fills port() but is not added to the
    // text. A query directly behind the host, with no slash, must end the authority too.
    const Case cases[] = {
        {"ws://127.0.0.1/?&rid=r", 80, "127.0.0.1"},
        {"ws://127.0.0.1?&rid=r", 80, "127.0.0.1"},
        {"wss://127.0.0.1/x", 443, "127.0.0.1"},
        {"ws://127.0.0.1:6016?&rid=r", 6016, "127.0.0.1:6016"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        UVWebsocket* ws = newPeer().ws.get();
        // Nothing has to listen on these ports. The URL is split inside connect(), so the three
        // values can be read right after it, and whether the connection succeeds is not looked at.
        connectOther(ws, c.url);
        loop.run([&] {
            EXPECT_EQ(ws->port(), c.port);
            EXPECT_EQ(ws->hostPort(), c.hostPort);
            EXPECT_EQ(ws->host(), "127.0.0.1");
        });
    }
}

// One table of hand-made server frames: what is delivered, and whether the connection ends.
TEST_F(WebsocketFixture, ServerFrames)
{
    // At 4000 bytes the length needs the 16-bit form, which gives a 4-byte header; the 1 MiB
    // payload below needs the 64-bit form. Cutting this frame after 3 bytes therefore splits the
    // length field itself.
    const std::string big(4000, 'b');
    const std::string megabyte(1 << 20, 'm');
    struct Case {
        const char* name;
        std::vector<std::string> writes; // each write waits until the one before has been read
        std::vector<std::string> messages;
        // Selects the ending that is checked: a close event and a closed connection, or a marker
        // message still delivered and no close.
        bool closes;
        const char* logLine; // a line that must appear; empty for none
        const char* absentLine = "";
        const char* pong = nullptr; // the pong payload the client must send back
    };
    // Malformed lengths, bad control frames and close frames end the connection; unsupported
    // opcodes and misplaced fragments are dropped and reading goes on. The limit counts the whole
    // message: 17 MiB exceeds 16777216 in one frame, while two fragments of 9 MiB pass singly but
    // add up to 18 MiB. Close codes are two bytes, high byte first, so 03 e8 is 3 * 256 + 232 =
    // 1000 and 03 ed is 1005. In the header split, 81 marks a final text frame and 05 is its
    // length.
    const Case cases[] = {
        {"16-bit length 4000 is read normally", {serverFrame(1, big)}, {big}, false, "", ""},
        {"a 1 MiB frame grows the ring", {serverFrame(1, megabyte)}, {megabyte}, false, "", ""},
        {"16-bit length holding 100", {serverFrameWithLength(1, std::string(100, 'x'), 2, 100)}, {}, true, "Lengths smaller than 126, must be expressed as one byte.", ""},
        {"64-bit length holding 300", {serverFrameWithLength(1, std::string(300, 'x'), 8, 300)}, {}, true, "Lengths smaller than 65536 (2^16) must be expressed as 2 bytes.", ""},
        {"64-bit length with the top bit set", {serverFrameWithLength(1, "", 8, (1ull << 63) | 70000)}, {}, true, "Highest bit of payload length is not 0.", ""},
        {"frame above the maximum message size skipped, next text delivered",
         {serverFrame(1, std::string(17 << 20, 's')) + serverFrame(1, "after")},
         {"after"},
         false,
         "websocket message over the limit of 16777216 bytes: skipped",
         ""},
        {"fragmented message above the maximum size skipped, a ping in between answered",
         {serverFrame(1, std::string(9 << 20, 's'), false) + serverFrame(9, "mid") +
          serverFrame(0, std::string(9 << 20, 't')) + serverFrame(1, "after")},
         {"after"},
         false,
         "websocket message over the limit of 16777216 bytes: skipped",
         "",
         "mid"},
        {"control frame of 126 bytes", {serverFrame(9, std::string(126, 'p'))}, {}, true, "Control frame is larger than 125 bytes", ""},
        {"fragmented control frame", {serverFrame(9, "p", false)}, {}, true, "Control frames cannot be fragmented", ""},
        {"reserved data opcode dropped, next text delivered", {serverFrame(3, "r") + serverFrame(1, "after")}, {"after"}, false, "Op type 3 not supported", ""},
        {"reserved control opcode ignored", {serverFrame(11, "c") + serverFrame(1, "after")}, {"after"}, false, "", ""},
        {"binary dropped, next text delivered", {serverFrame(2, "bin") + serverFrame(1, "text")}, {"text"}, false, "Op type 2 not supported", ""},
        {"fragmented binary dropped",
         {serverFrame(2, "b1", false) + serverFrame(0, "b2") + serverFrame(1, "text")},
         {"text"},
         false,
         "Op type 2 not supported",
         ""},
        {"fragmented text with a ping in between",
         {serverFrame(1, "hello ", false) + serverFrame(9, "pp") + serverFrame(0, "wor", false) +
          serverFrame(0, "ld")},
         {"hello world"},
         false,
         "receive ping frame",
         "",
         "pp"},
        {"continuation with nothing to continue", {serverFrame(0, "x")}, {}, false, "Received Continuation frame, while there is nothing to continue.", ""},
        {"new data frame inside a fragmented message", {serverFrame(1, "a", false) + serverFrame(1, "b")}, {}, false, "All data frames after the initial data frame must have opcode 0 (continuation).", ""},
        {"close 1000", {serverFrame(8, std::string("\x03\xe8", 2))}, {}, true, "receive close frame", "Invalid close code"},
        {"close 1005", {serverFrame(8, std::string("\x03\xed", 2))}, {}, true, "Invalid close code 1005 detected.", ""},
        {"close without a code", {serverFrame(8, "")}, {}, true, "receive close frame", "Invalid close code"},
        {"nothing after the close frame is delivered", {serverFrame(8, "") + serverFrame(1, "ghost")}, {}, true, "", ""},
        {"header split over two reads", {std::string(1, '\x81'), std::string(1, '\x05') + "split"}, {"split"}, false, "", ""},
        {"length split over two reads", {serverFrame(1, big).substr(0, 3), serverFrame(1, big).substr(3)}, {big}, false, "", ""},
        {"payload split over two reads", {serverFrame(1, big).substr(0, 1000), serverFrame(1, big).substr(1000)}, {big}, false, "Frame data will read more at next tick.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer& caseListenerPeer = newPeer();
        MessageListener& caseListener = caseListenerPeer.listener;
        RawWsServer server;
        // The capture collects lines from all the cases, so counts are compared with their value
        // from before the connection instead of with zero.
        const int logLineBefore = *c.logLine ? logs.count(c.logLine) : 0;
        const int absentLineBefore = *c.absentLine ? logs.count(c.absentLine) : 0;
        connectOther(caseListenerPeer.ws.get(), server.url());
        ASSERT_TRUE(server.acceptClient());
        ASSERT_TRUE(server.write(server.acceptResponse()));
        ASSERT_TRUE(caseListener.waitFor("connect 0"));
        for (size_t i = 0; i < c.writes.size(); ++i) {
            // Read before the write, so that the wait below cannot be satisfied by a line from an
            // earlier case or part. That wait holds the next part back until the client has read
            // this one; sent together, they could arrive in one read and nothing would be split.
            const int incompleteBefore = logs.count("Will read websocket frame at next tick");
            ASSERT_TRUE(server.write(c.writes[i]));
            if (i + 1 < c.writes.size()) {
                // The client has read this part and waits for more.
                ASSERT_TRUE(logs.waitFor("Will read websocket frame at next tick", incompleteBefore + 1));
                EXPECT_TRUE(caseListener.messages().empty());
            }
        }
        // A text frame that can only be read after everything before it marks the end.
        const std::string marker = "end-of-case";
        // When a case closes, the marker must not be delivered, which the comparison with
        // c.messages shows. Otherwise it must be the last message, which proves that the reader
        // found the next frame boundary again.
        ASSERT_TRUE(server.write(serverFrame(1, marker)));
        if (c.closes) {
            ASSERT_TRUE(caseListener.waitFor("close"));
            EXPECT_TRUE(server.waitForClientClose());
            EXPECT_EQ(caseListener.messages(), c.messages);
        } else {
            std::vector<std::string> expected = c.messages;
            expected.push_back(marker);
            // The added one is the "connect 0" event, which is counted along with the messages. A
            // case with one message thus waits for three events: connect, message and marker.
            ASSERT_TRUE(caseListener.waitForCount(1 + expected.size())) << ::testing::PrintToString(caseListener.events());
            EXPECT_EQ(caseListener.messages(), expected);
            EXPECT_EQ(caseListener.count("close"), 0);
        }
        if (*c.logLine) {
            EXPECT_GT(logs.count(c.logLine), logLineBefore) << c.logLine;
        }
        if (*c.absentLine) {
            EXPECT_EQ(logs.count(c.absentLine), absentLineBefore) << c.absentLine;
        }
        if (c.pong) {
            // The pong must be the first frame the client sends after the upgrade. It returns the
            // ping's payload unchanged and is masked, as the protocol demands of frames from a
            // client.
            auto pong = server.readFrame();
            ASSERT_TRUE(pong);
            EXPECT_EQ(pong->opcode, 10);
            EXPECT_TRUE(pong->fin);
            EXPECT_TRUE(pong->masked);
            EXPECT_EQ(pong->payload, c.pong);
        }
    }
}

TEST_F(WebsocketFixture, WriterMasksAndFragmentsAtHalfAMebibyte)
{
    RawWsServer server;
    openOn(server);

    // The result is the payload size, without the header and the mask key.
    loop.run([&] { EXPECT_EQ(websocket->send(std::string("hello")), 5u); });
    auto small = server.readFrame();
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->fin);
    EXPECT_EQ(small->opcode, 1);
    EXPECT_TRUE(small->masked);
    EXPECT_EQ(small->length, 5u);
    EXPECT_EQ(small->payload, "hello");

    // Two full fragments of 524288 bytes and one byte more, so the last fragment is as short as a
    // non-empty one can be.
    std::string large(1048577, 'q');
    // First byte of the second fragment. In a text of equal letters a shifted or repeated piece of
    // the same size would go unnoticed; this byte makes the final comparison sensitive to the
    // boundary.
    large[524288] = 'Z';
    loop.run([&] { EXPECT_EQ(websocket->send(large), large.size()); });
    std::string reassembled;
    // Only the first fragment names the type; the others carry opcode 0, and the last alone is
    // marked final. 524288 + 524288 + 1 = 1048577.
    const struct {
        int opcode;
        bool fin;
        uint64_t length;
    } expected[] = {{1, false, 524288}, {0, false, 524288}, {0, true, 1}};
    for (const auto& e : expected) {
        auto frame = server.readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, e.opcode);
        EXPECT_EQ(frame->fin, e.fin);
        EXPECT_TRUE(frame->masked);
        EXPECT_EQ(frame->length, e.length);
        reassembled += frame->payload;
    }
    EXPECT_EQ(reassembled, large);

    // An empty text still goes out as one final frame, so a result of 0 is no sign of failure
    // here.
    loop.run([&] { EXPECT_EQ(websocket->send(std::string()), 0u); });
    auto empty = server.readFrame();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->opcode, 1);
    EXPECT_TRUE(empty->fin);
    EXPECT_EQ(empty->length, 0u);

    const char binary[] = {1, 2, 3};
    // The overload taking a pointer and a length sends opcode 2, binary, where the std::string
    // overload sends text.
    loop.run([&] { EXPECT_EQ(websocket->send(binary, sizeof binary), 3u); });
    auto bin = server.readFrame();
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->opcode, 2);
    EXPECT_EQ(bin->payload, std::string(binary, 3));
}

TEST_F(WebsocketFixture, SendLogLineNeverCarriesTheAppKey)
{
    RawWsServer server;
    openOn(server);
    // In this raw string the backslash and the quote behind it belong to the key's value. A
    // redaction that stopped at the first quote would leave the tail of the value in the log.
    const std::string text =
        R"({"data":{"appId":"id-1","appKey":"s3cr\"et","packageName":"pkg"},"id":1,"method":"joinPrepare","request":true})";
    loop.run([&] { websocket->send(text); });
    auto frame = server.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, text) << "the wire carries the key unchanged";
    std::string sendLine;
    // The loop does not stop at a match, so the last "Send: " line is the one examined.
    for (const std::string& line : logs.lines()) {
        if (line.find("Send: ") != std::string::npos) {
            sendLine = line;
        }
    }
    EXPECT_EQ(sendLine.find("s3cr"), std::string::npos) << sendLine;
    // Also backs up the check before it, which an empty sendLine would pass: without a "Send: "
    // line this one fails.
    EXPECT_NE(sendLine.find(R"("appId":"id-1","appKey":"***","packageName":"pkg")"), std::string::npos) << sendLine;
}

TEST(WebsocketText, AppKeyValuesAreReplacedInEveryForm)
{
    // The name counts only as a key, so the value "appKey" in the fifth case stays. Spaces around
    // the colon are kept, and a number becomes the quoted "***". In the second case the two
    // backslashes are one escaped backslash, so the quote behind them ends the value and b
    // survives. An unterminated value is hidden to the end of the text.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {R"({"appKey":"k"})", R"({"appKey":"***"})"},
        {R"({"appKey" : "k\\","b":1})", R"({"appKey" : "***","b":1})"},
        {R"({"appKey":12345,"b":1})", R"({"appKey":"***","b":1})"},
        {R"({"a":{"appKey":"x"},"c":{"appKey":"y"}})", R"({"a":{"appKey":"***"},"c":{"appKey":"***"}})"},
        {R"({"m":"appKey"})", R"({"m":"appKey"})"},
        {R"({"appKey":"unterminated)", R"({"appKey":"***")"},
        {"no key at all", "no key at all"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogRedaction::redactAppKey(c.text), c.shown) << c.text;
    }
}

TEST(WebsocketText, FrameHeaders)
{
    // Headers are built with explicit sizes because some contain zero bytes, at which a plain
    // literal would end. The second byte joins the mask bit and the length: 0x80 | 5 = 0x85. A key
    // of 0 leaves out both the mask bit and the four key bytes, so length 125 gives just 81 7d.
    // Lengths 126 and 65535 use the 16-bit form, 65536 the 64-bit one.
    const struct {
        OpCode opcode;
        unsigned long long length;
        unsigned int key;
        bool fin;
        std::string header;
    } cases[] = {
        {OpText, 5, 0x01020304, true, std::string("\x81\x85\x01\x02\x03\x04", 6)},
        {OpText, 125, 0, true, std::string("\x81\x7d", 2)},
        {OpContinuation, 126, 0, false, std::string("\x00\x7e\x00\x7e", 4)},
        {OpBinary, 65535, 0, true, std::string("\x82\x7e\xff\xff", 4)},
        {OpText, 65536, 0xa0b0c0d0, false,
         std::string("\x01\xff\x00\x00\x00\x00\x00\x01\x00\x00\xa0\xb0\xc0\xd0", 14)},
        {OpPong, 0, 0x11111111, true, std::string("\x8a\x80\x11\x11\x11\x11", 6)},
    };
    for (const auto& c : cases) {
        // Room for the longest header: 2 fixed bytes, 8 of extended length and 4 of key.
        char out[14];
        int n = UVWebsocket::getFrameHeader(c.opcode, c.length, c.key, c.fin, out);
        EXPECT_EQ(std::string(out, n), c.header) << c.length;
    }
    char out[14];
    // The protocol requires the top bit of a 64-bit length to be clear, so no header can express
    // this length and the result is 0.
    EXPECT_EQ(UVWebsocket::getFrameHeader(OpText, 1ull << 63, 0, true, out), 0);
}

TEST(WebsocketText, AddressLiteralsAreNotDomains)
{
    // What does not parse as an IPv4 or IPv6 literal counts as a domain. The last case has three
    // numbers instead of four, so it is treated as a name.
    EXPECT_FALSE(UVWebsocket::isDomain("127.0.0.1"));
    EXPECT_FALSE(UVWebsocket::isDomain("::1"));
    EXPECT_TRUE(UVWebsocket::isDomain("localhost"));
    EXPECT_TRUE(UVWebsocket::isDomain("10.0.0"));
}

} // namespace
