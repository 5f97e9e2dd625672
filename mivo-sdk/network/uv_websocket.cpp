#define MSC_CLASS "uv_websocket"

#include "network/uv_websocket.h"

#include <cctype>
#include <cstring>
#include <vector>

#include <mediasoupclient/Logger.hpp>

#include "common/mivo_timer.h"
#include "network/circular_stream.h"
#include "network/ip_address.h"
#include "network/log_redaction.h"
#include "network/model/ws_frame_header.h"
#include "network/model/ws_protocol.h"
#include "network/secure_random.h"
#include "network/ssl/uv_ssl_socket.h"
#include "network/uv_host_resolver.h"
#include "network/uv_tcp_socket.h"
#include "network/ws_handshake.h"
#include "network/ws_liveness.h"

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
    // The timers and the resolver go first: none of them may call into a half-destroyed object.
    m_resolver.reset();
    m_upgradeTimer.reset();
    m_liveness.reset();
    if (m_socket) {
        // Nobody hears the close any more; the socket still releases its handle.
        m_socket->setListener(nullptr);
        m_socket->close();
        delete m_socket;
    }
    delete m_ring;
}

void UVWebsocket::setLimits(const SignallingLimits& limits)
{
    m_limits = limits;
    m_reader.setMaxMessageSize(limits.maxMessageSize);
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
        tls->setConnectTimeLimit(m_limits.connectTimeout);
        tls->setHandshakeTimeLimit(m_limits.tlsHandshakeTimeout);
        m_socket = tls;
    } else {
        auto* tcp = new UVTcpSocket(m_loop);
        tcp->setConnectTimeLimit(m_limits.connectTimeout);
        m_socket = tcp;
    }
    m_socket->setListener(this);
    m_socket->setDrainListener([this] { flushDeferredPong(); });

    if (!isDomain(m_host.c_str())) {
        startConnect();
        return;
    }
    // The name is resolved off the loop; the connect starts when the answer is back.
    m_resolver = std::make_unique<UVHostResolver>(m_loop);
    int error = 0;
    bool started = m_resolver->resolve(
        m_host, m_limits.resolveTimeout,
        [this](int status, const std::string& address) { onResolved(status, address); },
        &error);
    if (!started) {
        MSC_ERROR("getaddrinfo call error %s", uv_err_name(error));
        failConnect(error);
    }
}

void UVWebsocket::onResolved(int status, const std::string& address)
{
    if (m_closed) {
        return;
    }
    if (status != 0) {
        // Never connect with an unresolved name: report the resolver's code instead.
        failConnect(status);
        return;
    }
    MSC_DEBUG("%s", address.c_str());
    m_host = address;
    startConnect();
}

void UVWebsocket::startConnect()
{
    int result = m_socket->connect(m_host.c_str(), m_port);
    if (result != 0) {
        failConnect(result);
    }
}

void UVWebsocket::close()
{
    m_closed = true;
    stopOpeningTimer();
    if (m_resolver) {
        m_resolver->cancel();
    }
    if (m_liveness) {
        m_liveness->stop();
    }
    if (m_socket) {
        m_socket->close();
    }
}

void UVWebsocket::fail(int code)
{
    if (m_closed) {
        return;
    }
    if (m_listener) {
        m_listener->onError(code);
    }
    if (!m_closed) {
        close();
    }
}

void UVWebsocket::startUpgradeTimer()
{
    if (m_limits.upgradeTimeout.count() <= 0) {
        return;
    }
    if (!m_upgradeTimer) {
        m_upgradeTimer = std::make_unique<MivoTimer>(m_loop);
    }
    m_upgradeTimer->startAfter(
        this, [](void* self) {
            auto* ws = static_cast<UVWebsocket*>(self);
            if (ws->m_open || ws->m_refused || ws->m_closed) {
                return;
            }
            MSC_ERROR("no upgrade answer within the time limit");
            ws->m_refused = true;
            ws->failConnect(UV_ETIMEDOUT);
        },
        m_limits.upgradeTimeout);
}

void UVWebsocket::stopOpeningTimer()
{
    if (m_upgradeTimer) {
        m_upgradeTimer->cancel();
    }
}

void UVWebsocket::startLiveness()
{
    if (!m_liveness) {
        m_liveness = std::make_unique<WSLiveness>(m_loop);
    }
    m_liveness->start(
        m_limits.pingInterval, m_limits.pongTimeout,
        [this] {
            MSC_DEBUG("server quiet: ping");
            // A pong held back while the queue was full goes first, now that things are quiet.
            flushDeferredPong();
            sendFrame(OpPing, true, nullptr, 0);
        },
        [this] {
            MSC_ERROR("nothing from the server after a ping: closing");
            fail(UV_ETIMEDOUT);
        });
}

bool UVWebsocket::isDomain(const char* text)
{
    return !IpAddress::isLiteral(text);
}

std::string UVWebsocket::getLocalIp()
{
    return IpAddress::firstExternalIpv4();
}

void UVWebsocket::onConnect(int status)
{
    m_handshake = std::make_unique<WSHandshake>();
    std::string origin = getLocalIp() + ":" + std::to_string(static_cast<unsigned>(m_socket->getLocalPort()));
    std::string request = m_handshake->request(m_url, m_hostPort, origin);
    m_httpStatus = 0;
    startUpgradeTimer();
    m_socket->send(request.data(), request.size());
}

void UVWebsocket::onReceive(void* data, unsigned long long len)
{
    if (m_refused || m_closed) {
        return;
    }
    m_ring->write(static_cast<const char*>(data), static_cast<int>(len));
    if (m_open) {
        if (m_liveness) {
            m_liveness->heard();
        }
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
    stopOpeningTimer();
    if (state == WSHandshake::State::Refused) {
        m_refused = true;
        if (m_listener) {
            m_listener->onError(m_handshake->errorCode());
        }
        return;
    }
    m_open = true;
    startLiveness();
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
    stopOpeningTimer();
    if (m_liveness) {
        m_liveness->stop();
    }
    if (m_listener) {
        m_listener->onClose();
    }
}

void UVWebsocket::onError(int code)
{
    // Writes that the close cancelled complete with errors: the listener heard the close already.
    if (m_closed) {
        return;
    }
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
        answerPing(frame.payload());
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
    int size = WSFrameHeader::write(opcode, length, maskKey, fin, out);
    if (size == 0) {
        MSC_ERROR("WebSocket getHeader: payload too big!");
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

size_t UVWebsocket::queuedBytes() const
{
    return m_socket ? m_socket->writeQueueSize() : 0;
}

void UVWebsocket::answerPing(const WSPayload& payload)
{
    const char* bytes = payload.data.get();
    if (m_socket && m_socket->writeQueueSize() > 0) {
        // Earlier data has not left yet: only the latest ping needs an answer (RFC 6455 5.5.3),
        // which goes out once the queue has drained.
        m_deferredPong.assign(bytes != nullptr ? bytes : "", payload.size);
        m_pongDeferred = true;
        return;
    }
    m_pongDeferred = false;
    sendFrame(OpPong, true, bytes, payload.size);
}

void UVWebsocket::flushDeferredPong()
{
    if (!m_pongDeferred || !m_socket || m_socket->writeQueueSize() > 0) {
        return;
    }
    m_pongDeferred = false;
    std::string payload = std::move(m_deferredPong);
    m_deferredPong.clear();
    sendFrame(OpPong, true, payload.data(), payload.size());
}

bool UVWebsocket::sendFrame(OpCode opcode, bool fin, const char* payload, unsigned long long len)
{
    if (!m_socket || m_closed) {
        return false;
    }
    if (opcode != OpContinuation && m_socket->writeQueueSize() > m_limits.maxQueuedBytes) {
        MSC_ERROR("%zu bytes wait to be written, more than %zu: closing", m_socket->writeQueueSize(),
                  m_limits.maxQueuedBytes);
        fail(UV_ENOBUFS);
        return false;
    }
    // Header and masked payload go out as one write.
    std::vector<char> frame;
    if (!buildFrame(opcode, fin, payload, len, frame)) {
        return false;
    }
    return m_socket->send(frame.data(), frame.size());
}

bool UVWebsocket::buildFrame(OpCode opcode, bool fin, const char* payload, unsigned long long len,
                             std::vector<char>& frame)
{
    unsigned int key = 0;
    if (!nextMaskKey(key)) {
        return false;
    }
    frame.resize(WSFrameHeader::kMaxLength + len);
    int headerLength = getFrameHeader(opcode, len, key, fin, frame.data());
    if (headerLength == 0) {
        return false;
    }
    if (len > 0) {
        std::memcpy(frame.data() + headerLength, payload, len);
        WSProtocol::mask(frame.data() + headerLength, len, key);
    }
    frame.resize(headerLength + len);
    return true;
}

bool UVWebsocket::sendNow(const std::string& text)
{
    if (m_socket == nullptr || text.size() > kFragmentSize || text.size() > m_limits.maxMessageSize) {
        return false;
    }
    std::vector<char> frame;
    if (!buildFrame(OpText, true, text.data(), text.size(), frame) || !m_socket->sendNow(frame.data(), frame.size())) {
        return false;
    }
    if (Logger::Enabled(Logger::LogLevel::LOG_DEBUG)) {
        std::string shown = LogRedaction::redactAppKey(text);
        MSC_DEBUG("Send: %s (written by the calling thread)", shown.c_str());
    }
    return true;
}

void UVWebsocket::flushCarryOver()
{
    if (m_socket != nullptr && !m_closed) {
        m_socket->flushCarryOver();
    }
}

unsigned long long UVWebsocket::sendMessage(OpCode firstOpcode, const char* data, unsigned long long len)
{
    if (len > m_limits.maxMessageSize) {
        MSC_ERROR("message of %llu bytes not sent: more than %llu", len,
                  static_cast<unsigned long long>(m_limits.maxMessageSize));
        return 0;
    }
    flushDeferredPong();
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
        std::string shown = LogRedaction::redactAppKey(text);
        MSC_DEBUG("Send: %s", shown.c_str());
    }
    return sendMessage(OpText, text.data(), text.size());
}

unsigned long long UVWebsocket::send(const char* data, unsigned long len)
{
    return sendMessage(OpBinary, data, len);
}
