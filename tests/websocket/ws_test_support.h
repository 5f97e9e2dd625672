#pragma once

// Helpers of the WebSocket and protoo client tests: a listener that records whole messages, a
// raw WebSocket server on loopback whose every byte the test writes by hand, and the protoo test
// server (Node) with a test certificate for wss. The loop thread and the log capture come from
// the shared test support.
//
// Thread affinity: MessageListener is written on the loop thread and read from the test thread
// under its lock; RawWsServer and ProtooTestServer are driven by the test thread alone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "log_capture.h"
#include "loop_thread.h"
#include "recording_socket_listener.h"

namespace zorva::test {

// The WebSocket and protoo layers deliver whole messages: each one is recorded as
// "message <text>".
class MessageListener : public RecordingSocketListener {
public:
    MessageListener() : RecordingSocketListener(Receives::AsMessages) {}
};

// One frame as the client wrote it.
struct ClientFrame {
    bool fin{false};
    int opcode{-1};
    bool masked{false};
    uint64_t length{0};
    std::string payload; // unmasked
};

// A WebSocket server on 127.0.0.1 that the test drives byte by byte.
class RawWsServer {
public:
    RawWsServer();
    ~RawWsServer();
    int port() const { return m_port; }
    std::string url(const std::string& rest = "/") const;

    // Accepts the client's connection and reads its upgrade request (up to the empty line).
    bool acceptClient(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    const std::string& request() const { return m_request; }
    // The value of a header of the request.
    std::string requestHeader(const std::string& name) const;
    // The answer that accepts the upgrade.
    std::string acceptResponse() const;
    bool write(const std::string& bytes);
    // Reads one frame the client sent; nothing when the time runs out or the connection ends.
    std::optional<ClientFrame> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True when the client closed its end (read returns 0) within the time.
    bool waitForClientClose(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    bool readExact(char* out, size_t n, std::chrono::milliseconds timeout);
    // Waits for the client's next bytes and keeps them: 1 when some came, 0 when the connection
    // ended (or failed), -1 when the time ran out.
    int readMore(std::chrono::steady_clock::time_point deadline);

    int m_listenFd{-1};
    int m_clientFd{-1};
    int m_port{0};
    std::string m_request;
    std::string m_pending; // bytes read beyond the request
};

// A hand-made server frame (unmasked): length encoded minimally unless lengthBytes forces
// 2 or 8 bytes with the given value.
std::string serverFrame(int opcode, const std::string& payload, bool fin = true);
std::string serverFrameWithLength(int opcode, const std::string& payload, int lengthBytes, uint64_t lengthValue,
                                  bool fin = true);

// A test certificate for localhost and 127.0.0.1 (RSA 2048, SHA-256) made with openssl.
struct TestCertificate {
    std::string dir;
    std::string certFile;
    std::string keyFile;
};
TestCertificate makeTestCertificate();

// The protoo test server (tests/protoo-server), plain or TLS.
class ProtooTestServer {
public:
    explicit ProtooTestServer(const TestCertificate* tls = nullptr);
    bool started() const { return m_port != 0; }
    int port() const { return m_port; }
    // "ws://127.0.0.1:<port><rest>" or "wss://..."
    std::string url(const std::string& rest = "/?peerId=p") const;

private:
    std::unique_ptr<ChildProcess> m_process;
    bool m_tls;
    int m_port{0};
};

} // namespace zorva::test
