#include "ws_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "network/ws_handshake.h"
#include "test_env.h"

namespace zorva::test {

// ---- LoopThread

LoopThread::LoopThread()
{
    uv_loop_init(&m_loop);
    uv_async_init(&m_loop, &m_async, onAsync);
    m_async.data = this;
    m_thread = std::thread([this] { uv_run(&m_loop, UV_RUN_DEFAULT); });
}

LoopThread::~LoopThread()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    uv_async_send(&m_async);
    m_thread.join();
    // Let pending close callbacks run, then end the loop.
    uv_run(&m_loop, UV_RUN_NOWAIT);
    uv_loop_close(&m_loop);
}

void LoopThread::onAsync(uv_async_t* handle)
{
    auto* self = static_cast<LoopThread*>(handle->data);
    std::vector<std::function<void()>> work;
    bool stop;
    {
        std::lock_guard<std::mutex> guard(self->m_mutex);
        work.swap(self->m_work);
        stop = self->m_stop;
    }
    for (auto& fn : work) {
        fn();
    }
    if (stop) {
        uv_close(reinterpret_cast<uv_handle_t*>(&self->m_async), nullptr);
    }
}

void LoopThread::call(const std::function<void()>& fn)
{
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_work.push_back([&] {
            fn();
            std::lock_guard<std::mutex> doneGuard(doneMutex);
            done = true;
            doneChanged.notify_all();
        });
    }
    uv_async_send(&m_async);
    std::unique_lock<std::mutex> lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

// ---- RecordingListener

void RecordingListener::add(std::string event)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

void RecordingListener::onConnect(int status)
{
    add("connect " + std::to_string(status));
}

void RecordingListener::onReceive(void* data, unsigned long long len)
{
    add("message " + std::string(static_cast<const char*>(data), len));
}

void RecordingListener::onClose()
{
    add("close");
}

void RecordingListener::onError(int code)
{
    add("error " + std::to_string(code));
}

std::vector<std::string> RecordingListener::events() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_events;
}

std::vector<std::string> RecordingListener::messages() const
{
    std::vector<std::string> out;
    for (const std::string& e : events()) {
        if (e.rfind("message ", 0) == 0) {
            out.push_back(e.substr(8));
        }
    }
    return out;
}

int RecordingListener::count(const std::string& event) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
}

bool RecordingListener::waitFor(const std::string& event, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    });
}

bool RecordingListener::waitForCount(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= n; });
}

// ---- LogCapture

LogCapture::LogCapture()
{
    mediasoupclient::Logger::SetHandler(this);
    mediasoupclient::Logger::SetLogLevel(mediasoupclient::Logger::LogLevel::LOG_DEBUG);
}

LogCapture::~LogCapture()
{
    mediasoupclient::Logger::SetHandler(nullptr);
    mediasoupclient::Logger::SetLogLevel(mediasoupclient::Logger::LogLevel::LOG_NONE);
}

void LogCapture::OnLog(mediasoupclient::Logger::LogLevel, char* payload, size_t len)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.emplace_back(payload, len);
    m_changed.notify_all();
}

int LogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

bool LogCapture::waitFor(const std::string& text, int atLeast, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
                   return line.find(text) != std::string::npos;
               }) >= atLeast;
    });
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
}

// ---- RawWsServer

RawWsServer::RawWsServer()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 4) != 0) {
        throw std::runtime_error("raw server: cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

RawWsServer::~RawWsServer()
{
    if (m_clientFd >= 0) {
        ::close(m_clientFd);
    }
    ::close(m_listenFd);
}

std::string RawWsServer::url(const std::string& rest) const
{
    return "ws://127.0.0.1:" + std::to_string(m_port) + rest;
}

bool RawWsServer::acceptClient(std::chrono::milliseconds timeout)
{
    pollfd waiting{m_listenFd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    m_clientFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_clientFd < 0) {
        return false;
    }
    int on = 1;
    ::setsockopt(m_clientFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pending.find("\r\n\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{m_clientFd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buffer[4096];
        ssize_t n = ::read(m_clientFd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_pending.append(buffer, n);
    }
    size_t end = m_pending.find("\r\n\r\n") + 4;
    m_request = m_pending.substr(0, end);
    m_pending.erase(0, end);
    return true;
}

std::string RawWsServer::requestHeader(const std::string& name) const
{
    std::regex pattern("\r\n" + name + ":[ ]?([^\r]*)\r\n", std::regex::icase);
    std::smatch match;
    if (std::regex_search(m_request, match, pattern)) {
        return match[1];
    }
    return {};
}

std::string RawWsServer::acceptResponse() const
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           WSHandshake::acceptFor(requestHeader("Sec-WebSocket-Key")) +
           "\r\nSec-WebSocket-Protocol: protoo\r\n\r\n";
}

bool RawWsServer::write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(m_clientFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool RawWsServer::readExact(char* out, size_t n, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pending.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{m_clientFd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buffer[65536];
        ssize_t got = ::read(m_clientFd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        m_pending.append(buffer, got);
    }
    std::memcpy(out, m_pending.data(), n);
    m_pending.erase(0, n);
    return true;
}

std::optional<ClientFrame> RawWsServer::readFrame(std::chrono::milliseconds timeout)
{
    unsigned char header[2];
    if (!readExact(reinterpret_cast<char*>(header), 2, timeout)) {
        return std::nullopt;
    }
    ClientFrame frame;
    frame.fin = (header[0] & 0x80) != 0;
    frame.opcode = header[0] & 0x0f;
    frame.masked = (header[1] & 0x80) != 0;
    frame.length = header[1] & 0x7f;
    int extra = frame.length == 126 ? 2 : frame.length == 127 ? 8 : 0;
    if (extra > 0) {
        unsigned char bytes[8];
        if (!readExact(reinterpret_cast<char*>(bytes), extra, timeout)) {
            return std::nullopt;
        }
        frame.length = 0;
        for (int i = 0; i < extra; ++i) {
            frame.length = (frame.length << 8) | bytes[i];
        }
    }
    unsigned char key[4] = {0, 0, 0, 0};
    if (frame.masked && !readExact(reinterpret_cast<char*>(key), 4, timeout)) {
        return std::nullopt;
    }
    frame.payload.resize(frame.length);
    if (frame.length > 0 && !readExact(frame.payload.data(), frame.length, timeout)) {
        return std::nullopt;
    }
    for (size_t i = 0; i < frame.payload.size(); ++i) {
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
    }
    return frame;
}

bool RawWsServer::waitForClientClose(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{m_clientFd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buffer[65536];
        ssize_t got = ::read(m_clientFd, buffer, sizeof buffer);
        if (got <= 0) {
            return true;
        }
        m_pending.append(buffer, got);
    }
}

// ---- frames

std::string serverFrameWithLength(int opcode, const std::string& payload, int lengthBytes, uint64_t lengthValue,
                                  bool fin)
{
    std::string frame;
    frame.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
    if (lengthBytes == 0) {
        frame.push_back(static_cast<char>(lengthValue));
    } else {
        frame.push_back(static_cast<char>(lengthBytes == 2 ? 126 : 127));
        for (int i = lengthBytes - 1; i >= 0; --i) {
            frame.push_back(static_cast<char>((lengthValue >> (8 * i)) & 0xff));
        }
    }
    return frame + payload;
}

std::string serverFrame(int opcode, const std::string& payload, bool fin)
{
    const uint64_t n = payload.size();
    return serverFrameWithLength(opcode, payload, n <= 125 ? 0 : n <= 65535 ? 2 : 8, n, fin);
}

// ---- certificate and protoo test server

TestCertificate makeTestCertificate()
{
    TestCertificate cert;
    cert.dir = makeTempDir("ws-cert");
    cert.certFile = cert.dir + "/cert.pem";
    cert.keyFile = cert.dir + "/key.pem";
    std::string command = "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj /CN=localhost"
                          " -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
                          " -keyout '" + cert.keyFile + "' -out '" + cert.certFile + "' >/dev/null 2>&1";
    if (runCommand(command) != 0) {
        throw std::runtime_error("openssl could not make the test certificate");
    }
    return cert;
}

ProtooTestServer::ProtooTestServer(const TestCertificate* tls) : m_tls(tls != nullptr)
{
    std::vector<std::string> argv = {"node", sourceDir() + "/tests/protoo-server/server.js"};
    if (tls) {
        argv.insert(argv.end(), {"--cert", tls->certFile, "--key", tls->keyFile});
    }
    m_process = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, false);
    auto match = m_process->waitForLine(std::regex("protoo-test-server listening (ws|wss) ([0-9]+)"));
    if (match) {
        m_port = std::stoi((*match)[2]);
    }
}

std::string ProtooTestServer::url(const std::string& rest) const
{
    return std::string(m_tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port) + rest;
}

} // namespace zorva::test
