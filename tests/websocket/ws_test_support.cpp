/*
 * Plays the server side of WebSocket tests over plain blocking sockets, and starts a Node server
 * for tests that need a real peer. Bytes from the client come in through readMore alone, which
 * appends them to m_pending; acceptClient cuts the upgrade request off the front, and readExact
 * then takes frame parts from what remains. A test therefore calls acceptClient first, writes
 * acceptResponse, which is computed from the stored request, and only then exchanges frames.
 */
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

#include "loopback_socket.h"
#include "network/ws_handshake.h"
#include "test_env.h"

namespace zorva::test {

// ---- RawWsServer

RawWsServer::RawWsServer()
{
    m_listenFd = bindLoopback("127.0.0.1", &m_port);
    // A destructor does not run for an object whose constructor throws, so the socket is closed
    // here by hand.
    if (::listen(m_listenFd, 4) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("raw server: cannot listen");
    }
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
    // Small hand-written frames go out at once instead of being held back to be merged with later
    // ones.
    int on = 1;
    ::setsockopt(m_clientFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The request gets a fresh deadline, so the whole call can take up to about twice the timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pending.find("\r\n\r\n") == std::string::npos) {
        if (readMore(deadline) <= 0) {
            return false;
        }
    }
    // The four bytes of the empty line stay in the request, so its last header still ends in the
    // "\r\n" that requestHeader matches on. Anything after them is already frame data and stays in
    // m_pending.
    size_t end = m_pending.find("\r\n\r\n") + 4;
    m_request = m_pending.substr(0, end);
    m_pending.erase(0, end);
    return true;
}

std::string RawWsServer::requestHeader(const std::string& name) const
{
    // The name becomes part of the pattern unescaped. The leading "\r\n" ties it to the start of a
    // line, so "Key" does not match inside "Sec-WebSocket-Key".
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
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into a false return rather than a SIGPIPE that would end the test
        // process.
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
    // Bytes left over from an earlier read are used first, and on a timeout they stay in
    // m_pending.
    while (m_pending.size() < n) {
        if (readMore(deadline) <= 0) {
            return false;
        }
    }
    std::memcpy(out, m_pending.data(), n);
    m_pending.erase(0, n);
    return true;
}

// The timeout applies to each part of the frame (header, extended length, key, payload)
// separately, not to the frame as a whole.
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
    // A 7-bit length of 126 or 127 is a marker: the real length follows in 2 or 8 bytes, high byte
    // first. For example 126, 0x01, 0x00 gives (1 << 8) | 0 = 256.
    int extra = frame.length == 126 ? 2 : frame.length == 127 ? 8
                                                              : 0;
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
    int got = 0;
    // Frames still arriving before the end are read and discarded; a failed read counts as a close
    // too.
    while ((got = readMore(deadline)) > 0) {
    }
    return got == 0;
}

int RawWsServer::readMore(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{m_clientFd, POLLIN, 0};
    // A negative timeout would make poll wait forever, so a passed deadline returns before it.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
        return -1;
    }
    char buffer[65536];
    ssize_t got = ::read(m_clientFd, buffer, sizeof buffer);
    if (got <= 0) {
        return 0;
    }
    m_pending.append(buffer, got);
    return 1;
}

// ---- frames

std::string serverFrameWithLength(int opcode, const std::string& payload, int lengthBytes, uint64_t lengthValue,
                                  bool fin)
{
    std::string frame;
    // The top bit marks the final fragment: opcode 1 with fin gives 0x81, without it 0x01.
    frame.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
    if (lengthBytes == 0) {
        frame.push_back(static_cast<char>(lengthValue));
    } else {
        frame.push_back(static_cast<char>(lengthBytes == 2 ? 126 : 127));
        for (int i = lengthBytes - 1; i >= 0; --i) {
            frame.push_back(static_cast<char>((lengthValue >> (8 * i)) & 0xff));
        }
    }
    // The announced length is not compared with the payload, so a test can send a frame whose
    // header disagrees with its content.
    return frame + payload;
}

std::string serverFrame(int opcode, const std::string& payload, bool fin)
{
    const uint64_t n = payload.size();
    // Boundaries: 125 bytes fit the header itself, 126 to 65535 take 2 bytes, 65536 and more take
    // 8.
    return serverFrameWithLength(opcode, payload, n <= 125 ? 0 : n <= 65535 ? 2
                                                                            : 8,
                                 n, fin);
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
                          " -keyout '" +
                          cert.keyFile + "' -out '" + cert.certFile + "' >/dev/null 2>&1";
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
    // The server prints its port once it listens. Without that line m_port stays 0 and started()
    // reports false; nothing is thrown.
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
