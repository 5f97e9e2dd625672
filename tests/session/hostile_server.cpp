#include "hostile_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "loopback_socket.h"
#include "test_env.h"

namespace zorva::test {

namespace {

using json = nlohmann::json;

constexpr int kPollMs = 50;
const char* const kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string acceptValue(const std::string& key)
{
    std::string text = key + kWebSocketGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char encoded[64] = {0};
    EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return reinterpret_cast<char*>(encoded);
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A successful response frame that answers no request: another id, or none.
std::string strayResponse(std::optional<int> id)
{
    json response{{"response", true}, {"ok", true}, {"data", json::object()}};
    if (id)
        response["id"] = *id;
    return hostileFrame(1, response.dump());
}

} // namespace

// A send transport the media client accepts; nothing ever connects to it.
json hostileTransportData()
{
    return json{
        {"id", "hostile-send-transport"},
        {"iceParameters", {{"usernameFragment", "hostileufrag0001"}, {"password", "hostilepassword0123456789abcdef"}, {"iceLite", true}}},
        {"iceCandidates", json::array({{{"foundation", "udpcandidate"}, {"priority", 1076302079}, {"ip", "127.0.0.1"}, {"protocol", "udp"}, {"port", 9}, {"type", "host"}}})},
        {"dtlsParameters",
         {{"role", "auto"},
          {"fingerprints", json::array({{{"algorithm", "sha-256"},
                                         {"value", "8F:1C:5B:2A:44:7E:90:D3:6B:12:AF:3C:9E:55:0D:71:"
                                                   "C4:28:E6:B9:03:7A:5D:11:FE:82:46:9B:30:CD:67:E5"}}})}}}};
}

json hostileRouterCapabilities()
{
    std::ifstream file(sourceDir() + "/tests/media-client/fixtures/router_rtp_capabilities.json");
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
}

std::string hostileFrame(int opcode, const std::string& payload)
{
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    const size_t n = payload.size();
    if (n <= 125) {
        frame.push_back(static_cast<char>(n));
    } else if (n <= 65535) {
        frame.push_back(126);
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n));
    } else {
        frame.push_back(127);
        for (int i = 7; i >= 0; --i)
            frame.push_back(static_cast<char>(static_cast<uint64_t>(n) >> (8 * i)));
    }
    return frame + payload;
}

HostileServer::HostileServer(Script script) : m_script(std::move(script))
{
    m_capabilities = hostileRouterCapabilities();
    m_listenFd = bindLoopback("127.0.0.1", &m_port);
    if (::listen(m_listenFd, 16) != 0)
        throw std::runtime_error("hostile server: cannot listen");
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer()
{
    m_stopping = true;
    m_acceptThread.join();
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : m_threads)
        thread.join();
    for (int fd : m_fds)
        ::close(fd);
    ::close(m_listenFd);
}

std::string HostileServer::url() const
{
    return "ws://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> HostileServer::methods() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_methods;
}

std::chrono::steady_clock::time_point HostileServer::answeredAt(const std::string& method) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    auto it = m_answeredAt.find(method);
    return it == m_answeredAt.end() ? std::chrono::steady_clock::time_point{} : it->second;
}

bool HostileServer::waitReadable(int fd)
{
    while (!m_stopping) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, kPollMs);
        if (ready > 0)
            return true;
        if (ready < 0)
            return false;
    }
    return false;
}

void HostileServer::acceptLoop()
{
    while (waitReadable(m_listenFd)) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++m_connections;
        std::lock_guard<std::mutex> hold(m_mutex);
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void HostileServer::readUntilClosed(int fd)
{
    char buffer[4096];
    while (waitReadable(fd)) {
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

void HostileServer::serve(int fd)
{
    if (m_script.afterAccept == Act::Close) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    if (m_script.afterAccept == Act::Silent) {
        readUntilClosed(fd);
        return;
    }
    if (!upgrade(fd))
        return;
    switch (m_script.afterUpgrade) {
    case Act::Close:
        ::shutdown(fd, SHUT_RDWR);
        return;
    case Act::Silent:
        readUntilClosed(fd);
        return;
    case Act::PingFlood:
        floodPings(fd);
        return;
    default:
        break;
    }

    // Client frames: masked, each read whole.
    std::string pending;
    bool mute = false;
    char buffer[4096];
    while (waitReadable(fd)) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(n));
        while (pending.size() >= 2) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(pending.data());
            const int opcode = bytes[0] & 0x0f;
            uint64_t length = bytes[1] & 0x7f;
            size_t header = 2;
            if (length == 126) {
                if (pending.size() < 4)
                    break;
                length = (uint64_t(bytes[2]) << 8) | bytes[3];
                header = 4;
            } else if (length == 127) {
                if (pending.size() < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | bytes[2 + i];
                header = 10;
            }
            const size_t masked = (bytes[1] & 0x80) ? 4 : 0;
            if (pending.size() < header + masked + length)
                break;
            std::string payload = pending.substr(header + masked, length);
            for (size_t i = 0; masked != 0 && i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ bytes[header + (i % 4)]);
            pending.erase(0, header + masked + length);

            if (mute)
                continue;
            if (opcode == 8)
                return;
            if (opcode == 9) {
                writeAll(fd, hostileFrame(10, payload));
                continue;
            }
            if (opcode == 1) {
                json request = json::parse(payload, nullptr, false);
                if (!request.is_discarded() && !handleRequest(fd, request, mute))
                    return;
            }
        }
    }
}

bool HostileServer::upgrade(int fd)
{
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!waitReadable(fd))
            return false;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::smatch key;
    if (!std::regex_search(request, key, std::regex("Sec-WebSocket-Key: *([^\r]+)\r\n", std::regex::icase)))
        return false;
    return writeAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                            acceptValue(key[1].str()) + "\r\nSec-WebSocket-Protocol: protoo\r\n\r\n");
}

void HostileServer::floodPings(int fd)
{
    std::string batch;
    const std::string payload(125, 'p');
    while (batch.size() < 64 * 1024)
        batch += hostileFrame(9, payload);
    size_t offset = 0;
    while (!m_stopping) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, kPollMs) <= 0)
            continue;
        if ((writable.revents & (POLLERR | POLLHUP)) != 0)
            return;
        ssize_t n = ::send(fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN)
            return;
        if (n > 0)
            offset = (offset + static_cast<size_t>(n)) % batch.size();
    }
}

bool HostileServer::handleRequest(int fd, const json& request, bool& mute)
{
    const std::string method = request.value("method", "");
    const int id = request.value("id", 0);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_methods.push_back(method);
    }
    auto scripted = m_script.requests.find(method);
    const Act act = scripted == m_script.requests.end() ? Act::Answer : scripted->second;
    json response{{"response", true}, {"id", id}, {"ok", true}, {"data", replyData(method)}};
    switch (act) {
    case Act::Silent:
        return true;
    case Act::Close:
        ::shutdown(fd, SHUT_RDWR);
        return false;
    case Act::BadReply:
        response = json{{"response", true}, {"id", id}, {"ok", false}, {"errorCode", 500}, {"errorReason", 7}};
        break;
    case Act::Redirect:
        response["data"] = json{{"redirect", url()}};
        break;
    case Act::StrayId:
        return writeAll(fd, strayResponse(id + 1));
    case Act::StrayNoId:
        return writeAll(fd, strayResponse(std::nullopt));
    case Act::StrayThenAnswer:
        if (!writeAll(fd, strayResponse(id + 1)) || !writeAll(fd, strayResponse(std::nullopt)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStrayPauseMs));
        break;
    case Act::MuteAfter:
        mute = true;
        break;
    case Act::DeafAfter:
        writeAll(fd, hostileFrame(1, response.dump()));
        while (!m_stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        return false;
    default:
        break;
    }
    // Stamped before it goes out: the client may act on the answer before this thread runs again.
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_answeredAt[method] = std::chrono::steady_clock::now();
    }
    if (!writeAll(fd, hostileFrame(1, response.dump())))
        return false;
    if (method == "join") {
        for (const json& notification : m_script.afterJoin) {
            json message{{"notification", true}, {"method", notification.at("method")}, {"data", notification.value("data", json::object())}};
            if (!writeAll(fd, hostileFrame(1, message.dump())))
                return false;
        }
    }
    return true;
}

json HostileServer::replyData(const std::string& method) const
{
    auto scripted = m_script.replies.find(method);
    if (scripted != m_script.replies.end())
        return scripted->second;
    if (method == "joinPrepare")
        return json{{"onlyConsumer", false}};
    if (method == "getRouterRtpCapabilities")
        return m_capabilities;
    if (method == "createWebRtcTransport")
        return hostileTransportData();
    return json::object();
}

} // namespace zorva::test
