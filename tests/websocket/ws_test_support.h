#pragma once

// Helpers of the WebSocket and protoo client tests: a libuv loop on a thread of its own, a
// listener that records what a layer reports, a log handler that keeps the lines, a raw
// WebSocket server on loopback whose every byte the test writes by hand, and the protoo test
// server (Node) with a test certificate for wss.
//
// Thread affinity: LoopThread::run and call from any thread; RecordingListener and LogCapture
// are written on the loop thread and read from the test thread under their locks; RawWsServer
// is driven by the test thread alone.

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

#include <mediasoupclient/Logger.hpp>
#include <uv.h>

#include "child_process.h"
#include "network/socket_listener.h"

namespace zorva::test {

// A libuv loop run by a thread of its own until the object goes.
class LoopThread {
public:
    LoopThread();
    ~LoopThread();
    uv_loop_t* loop() { return &m_loop; }
    // Runs fn on the loop thread and waits for it to finish.
    void call(const std::function<void()>& fn);

private:
    static void onAsync(uv_async_t* handle);

    uv_loop_t m_loop;
    uv_async_t m_async;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;
    bool m_stop{false};
    std::thread m_thread;
};

// Records every report of the layer below as a line: "connect 0", "error 403", "close",
// "message <text>".
class RecordingListener : public SocketListener {
public:
    void onConnect(int status) override;
    void onReceive(void* data, unsigned long long len) override;
    void onClose() override;
    void onError(int code) override;

    std::vector<std::string> events() const;
    std::vector<std::string> messages() const;
    int count(const std::string& event) const;
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    void add(std::string event);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// Keeps every log line (debug level on) while it exists.
class LogCapture : public mediasoupclient::Logger::LogHandlerInterface {
public:
    LogCapture();
    ~LogCapture() override;
    void OnLog(mediasoupclient::Logger::LogLevel level, char* payload, size_t len) override;
    // Number of lines containing the text.
    int count(const std::string& text) const;
    bool waitFor(const std::string& text, int atLeast = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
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
