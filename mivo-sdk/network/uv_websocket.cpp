#define MSC_CLASS "uv_websocket"

#include "network/uv_websocket.h"

#include <cctype>
#include <cstring>
#include <vector>

#include <mediasoupclient/Logger.hpp>

#include "network/circular_stream.h"
#include "network/model/ws_protocol.h"
#include "network/secure_random.h"
#include "network/ssl/uv_ssl_socket.h"
#include "network/uv_tcp_socket.h"
#include "network/ws_handshake.h"

using mediasoupclient::Logger;

namespace {

constexpr int kDefaultWsPort = 80;
constexpr int kDefaultWssPort = 443;
constexpr int kInvalidUrl = 401;

} // namespace

UVWebsocket::UVWebsocket(uv_loop_t* loop)
    : m_ring(new CircularStream(kInitialRingCapacity)), m_loop(loop)
{
}

UVWebsocket::~UVWebsocket()
{
    if (m_socket) {
        // Nobody hears the close any more; the socket still releases its handle.
        m_socket->setListener(nullptr);
        m_socket->close();
        delete m_socket;
    }
    delete m_ring;
}

void UVWebsocket::setListener(SocketListener* listener)
{
    m_listener = listener;
}

bool UVWebsocket::splitUrl(const std::string& url, UrlParts& parts)
{
    size_t rest;
    if (url.rfind("wss", 0) == 0) {
        parts.secure = true;
        rest = 6;
    } else {
        rest = 5;
    }
    if (url.size() < rest) {
        return false;
    }
    // The authority ends at the path, the query or the fragment, whichever comes first.
    size_t end = url.find_first_of("/?#", rest);
    parts.hostPort = url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    size_t colon = parts.hostPort.find(':');
    parts.host = parts.hostPort.substr(0, colon);
    if (parts.host.empty()) {
        return false;
    }
    if (colon == std::string::npos) {
        parts.port = parts.secure ? kDefaultWssPort : kDefaultWsPort;
        return true;
    }
    const std::string portText = parts.hostPort.substr(colon + 1);
    if (portText.empty() || portText.size() > 5) {
        return false;
    }
    int port = 0;
    for (char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        return false;
    }
    parts.port = port;
    return true;
}

void UVWebsocket::failConnect(int code)
{
    if (m_listener) {
        m_listener->onError(code);
    }
}

void UVWebsocket::connect(const std::string& url)
{
    if (m_socket) {
        MSC_ERROR("already connected once");
        failConnect(UV_EISCONN);
        return;
    }
    m_url = url;
    UrlParts parts;
    if (url.rfind("ws", 0) != 0 || !splitUrl(url, parts)) {
        MSC_ERROR("url is invalid");
        failConnect(kInvalidUrl);
        return;
    }
    m_hostPort = parts.hostPort;
    MSC_DEBUG("%s", m_hostPort.c_str());
    m_host = parts.host;
    m_port = parts.port;

    if (parts.secure) {
        auto* tls = new UVSslSocket(m_loop);
        tls->setServerName(m_host);
        m_socket = tls;
    } else {
        m_socket = new UVTcpSocket(m_loop);
    }
    m_socket->setListener(this);

    if (isDomain(m_host.c_str())) {
        int error = 0;
        std::string address = dnsParse(m_host, &error);
        if (address.empty()) {
            // Never connect with an unresolved name: report the resolver's code instead.
            failConnect(error);
            return;
        }
        MSC_DEBUG("%s", address.c_str());
        m_host = address;
    }
    int result = m_socket->connect(m_host.c_str(), m_port);
    if (result != 0) {
        failConnect(result);
    }
}

void UVWebsocket::close()
{
    m_closed = true;
    if (m_socket) {
        m_socket->close();
    }
}

bool UVWebsocket::isDomain(const char* text)
{
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    return uv_ip6_addr(text, 0, &v6) != 0 && uv_ip4_addr(text, 0, &v4) != 0;
}

std::string UVWebsocket::dnsParse(const std::string& host, int* error)
{
    uv_getaddrinfo_t request;
    int result = uv_getaddrinfo(m_loop, &request, nullptr, host.c_str(), nullptr, nullptr);
    if (result != 0 || request.addrinfo == nullptr) {
        MSC_ERROR("getaddrinfo call error %s", uv_err_name(result != 0 ? result : UV_EAI_NONAME));
        if (error) {
            *error = result != 0 ? result : UV_EAI_NONAME;
        }
        if (request.addrinfo) {
            uv_freeaddrinfo(request.addrinfo);
        }
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {0};
    const addrinfo* first = request.addrinfo;
    if (first->ai_addrlen <= 16) {
        uv_ip4_name(reinterpret_cast<const sockaddr_in*>(first->ai_addr), text, sizeof text);
    } else {
        uv_ip6_name(reinterpret_cast<const sockaddr_in6*>(first->ai_addr), text, sizeof text);
    }
    uv_freeaddrinfo(request.addrinfo);
    return text;
}

std::string UVWebsocket::getLocalIp()
{
    uv_interface_address_t* interfaces = nullptr;
    int count = 0;
    std::string address;
    if (uv_interface_addresses(&interfaces, &count) != 0) {
        return address;
    }
    for (int i = 0; i < count; ++i) {
        if (!interfaces[i].is_internal && interfaces[i].address.address4.sin_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {0};
            uv_ip4_name(&interfaces[i].address.address4, text, sizeof text);
            address = text;
            break;
        }
    }
    uv_free_interface_addresses(interfaces, count);
    return address;
}

void UVWebsocket::onConnect(int status)
{
    m_handshake = std::make_unique<WSHandshake>();
    std::string origin = getLocalIp() + ":" + std::to_string(static_cast<unsigned>(m_socket->getLocalPort()));
    std::string request = m_handshake->request(m_url, m_hostPort, origin);
    m_socket->send(request.data(), request.size());
    m_httpStatus = 0;
}

void UVWebsocket::onReceive(void* data, unsigned long long len)
{
    if (m_refused || m_closed) {
        return;
    }
    m_ring->write(static_cast<const char*>(data), static_cast<int>(len));
    if (m_open) {
        readProcess();
        return;
    }
    MSC_DEBUG("Hand shake response:");
    readHandshake();
}

void UVWebsocket::readHandshake()
{
    if (!m_handshake) {
        return;
    }
    WSHandshake::State state = m_handshake->readResponse(*m_ring);
    m_httpStatus = m_handshake->httpStatus();
    if (state == WSHandshake::State::Reading) {
        return;
    }
    if (state == WSHandshake::State::Refused) {
        m_refused = true;
        if (m_listener) {
            m_listener->onError(m_handshake->errorCode());
        }
        return;
    }
    m_open = true;
    if (m_listener) {
        m_listener->onConnect(0);
    }
    if (!m_closed) {
        readProcess();
    }
}

void UVWebsocket::onClose()
{
    m_closed = true;
    if (m_listener) {
        m_listener->onClose();
    }
}

void UVWebsocket::onError(int code)
{
    if (m_listener) {
        m_listener->onError(code);
    }
}

void UVWebsocket::readProcess()
{
    m_reader.readProcess(*m_ring, *this);
}

bool UVWebsocket::onTextMessage(const char* text, uint64_t len)
{
    if (m_listener) {
        m_listener->onReceive(const_cast<char*>(text), len);
    }
    return !m_closed;
}

bool UVWebsocket::onControlFrame(const WSFrame& frame)
{
    processControlFrame(frame);
    return !m_closed;
}

void UVWebsocket::onFrameFailure(const WSFrame&)
{
    // The reader has written the error line with the close code and reason.
    close();
}

void UVWebsocket::processControlFrame(const WSFrame& frame)
{
    switch (frame.opCode()) {
    case OpClose: {
        MSC_DEBUG("receive close frame");
        const WSPayload& payload = frame.payload();
        if (payload.size >= 2) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data.get());
            int code = (bytes[0] << 8) | bytes[1];
            if (!WSProtocol::isCloseCodeValid(code)) {
                MSC_ERROR("Invalid close code %d detected.", code);
            }
        }
        close();
        break;
    }
    case OpPing:
        MSC_DEBUG("receive ping frame");
        sendFrame(OpPong, true, frame.payload().data.get(), frame.payload().size);
        break;
    case OpPong:
        MSC_DEBUG("receive pong frame");
        break;
    default:
        break;
    }
}

int UVWebsocket::getFrameHeader(OpCode opcode, unsigned long long length, unsigned int maskKey, bool fin, char* out)
{
    if (length >= (1ull << 63)) {
        MSC_ERROR("WebSocket getHeader: payload too big!");
        return 0;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    bytes[0] = static_cast<unsigned char>((fin ? 0x80 : 0) | (opcode & 0x0f));
    const unsigned char maskBit = maskKey != 0 ? 0x80 : 0;
    int size;
    if (length <= 125) {
        bytes[1] = static_cast<unsigned char>(maskBit | length);
        size = 2;
    } else if (length <= 65535) {
        bytes[1] = maskBit | 126;
        bytes[2] = static_cast<unsigned char>(length >> 8);
        bytes[3] = static_cast<unsigned char>(length);
        size = 4;
    } else {
        bytes[1] = maskBit | 127;
        for (int i = 0; i < 8; ++i) {
            bytes[2 + i] = static_cast<unsigned char>(length >> (8 * (7 - i)));
        }
        size = 10;
    }
    if (maskKey != 0) {
        for (int i = 0; i < 4; ++i) {
            bytes[size + i] = static_cast<unsigned char>(maskKey >> (8 * (3 - i)));
        }
        size += 4;
    }
    return size;
}

bool UVWebsocket::nextMaskKey(unsigned int& key)
{
    do {
        if (!SecureRandom::fill(&key, sizeof key)) {
            MSC_ERROR("no random bytes for a masking key");
            return false;
        }
    } while (key == 0);
    return true;
}

bool UVWebsocket::sendFrame(OpCode opcode, bool fin, const char* payload, unsigned long long len)
{
    if (!m_socket) {
        return false;
    }
    unsigned int key = 0;
    if (!nextMaskKey(key)) {
        return false;
    }
    // Header and masked payload go out as one write.
    std::vector<char> frame(14 + len);
    int headerLength = getFrameHeader(opcode, len, key, fin, frame.data());
    if (headerLength == 0) {
        return false;
    }
    if (len > 0) {
        std::memcpy(frame.data() + headerLength, payload, len);
        WSProtocol::mask(frame.data() + headerLength, len, key);
    }
    return m_socket->send(frame.data(), headerLength + len);
}

unsigned long long UVWebsocket::sendMessage(OpCode firstOpcode, const char* data, unsigned long long len)
{
    unsigned long long numFrames = len == 0 ? 1 : (len + kFragmentSize - 1) / kFragmentSize;
    if (firstOpcode == OpText) {
        MSC_DEBUG("numFrames:%d, bytesLeft:%d", static_cast<int>(numFrames), static_cast<int>(len));
    }
    unsigned long long written = 0;
    for (unsigned long long i = 0; i < numFrames; ++i) {
        const unsigned long long offset = i * kFragmentSize;
        const unsigned long long size = std::min(kFragmentSize, len - offset);
        const OpCode opcode = i == 0 ? firstOpcode : OpContinuation;
        if (!sendFrame(opcode, i + 1 == numFrames, data + offset, size)) {
            MSC_ERROR("ws writing bytes fail");
            break;
        }
        written += size;
    }
    if (written != len) {
        MSC_ERROR("ws bytes written %lld != %lld", static_cast<long long>(written), static_cast<long long>(len));
    }
    return written;
}

unsigned long long UVWebsocket::send(const std::string& text)
{
    if (Logger::Enabled(Logger::LogLevel::LOG_DEBUG)) {
        std::string shown = redactAppKey(text);
        MSC_DEBUG("Send: %s", shown.c_str());
    }
    return sendMessage(OpText, text.data(), text.size());
}

unsigned long long UVWebsocket::send(const char* data, unsigned long len)
{
    return sendMessage(OpBinary, data, len);
}

std::string UVWebsocket::redactAppKey(const std::string& text)
{
    static const std::string name = "\"appKey\"";
    std::string out;
    size_t from = 0;
    while (true) {
        size_t at = text.find(name, from);
        if (at == std::string::npos) {
            out.append(text, from, std::string::npos);
            return out;
        }
        size_t pos = at + name.size();
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        if (pos >= text.size() || text[pos] != ':') {
            // The name was a value, not a member: copy it and go on.
            out.append(text, from, pos - from);
            from = pos;
            continue;
        }
        ++pos;
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        out.append(text, from, pos - from);
        size_t end = pos;
        if (end < text.size() && text[end] == '"') {
            for (++end; end < text.size() && text[end] != '"'; ++end) {
                if (text[end] == '\\') {
                    ++end;
                }
            }
            end = std::min(end + 1, text.size());
        } else {
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') {
                ++end;
            }
        }
        out += "\"***\"";
        from = end;
    }
}
