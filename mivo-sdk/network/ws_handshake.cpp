// The handshake is part of the WebSocket connection: its lines carry the WebSocket's component name.
#define MSC_CLASS "uv_websocket"

#include "network/ws_handshake.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <mediasoupclient/Logger.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <uv.h>

#include "network/circular_stream.h"
#include "network/secure_random.h"

namespace {

const char* const kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* bytes, int len)
{
    std::vector<unsigned char> out(4 * ((len + 2) / 3) + 1);
    int written = EVP_EncodeBlock(out.data(), bytes, len);
    return std::string(reinterpret_cast<char*>(out.data()), written);
}

std::string trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool equalsIgnoreCase(const std::string& a, const char* b);

// True when the comma-separated list of tokens holds the token (compared without case).
bool hasToken(const std::string& list, const char* token)
{
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        if (equalsIgnoreCase(trim(list.substr(from, comma - from)), token)) {
            return true;
        }
        from = comma + 1;
    }
    return false;
}

bool equalsIgnoreCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

WSHandshake::WSHandshake()
{
    unsigned char bytes[16];
    if (!SecureRandom::fill(bytes, sizeof bytes)) {
        throw std::runtime_error("no random bytes for the WebSocket key");
    }
    m_key = base64(bytes, sizeof bytes);
}

WSHandshake::WSHandshake(std::string key) : m_key(std::move(key)) {}

std::string WSHandshake::acceptFor(const std::string& key)
{
    std::string text = key + kAcceptGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

std::string WSHandshake::request(const std::string& url, const std::string& host, const std::string& origin) const
{
    std::string text;
    text.reserve(url.size() + 320);
    text += "GET " + url + " HTTP/1.1\r\n";
    text += "Host: " + host + "\r\n";
    text += "Upgrade: websocket\r\n";
    text += "Connection: Upgrade\r\n";
    text += "Sec-WebSocket-Key: " + m_key + "\r\n";
    text += "Sec-WebSocket-Version: 13\r\n";
    text += "Origin:" + origin + "\r\n";
    text += std::string("Sec-WebSocket-Protocol: ") + kSubprotocol + "\r\n";
    text += "Cache-Control: no-cache\r\n";
    text += "Pragma: no-cache\r\n";
    text += "\r\n";
    return text;
}

void WSHandshake::readStatusLine(const std::string& line)
{
    // "HTTP/" and its version, a blank, a status of three digits, then a blank or the line's end.
    const size_t blank = line.find(' ');
    const size_t at = blank + 1;
    if (line.rfind("HTTP/", 0) == 0 && blank != std::string::npos && line.size() >= at + 3 &&
        std::all_of(line.begin() + at, line.begin() + at + 3,
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) &&
        (line.size() == at + 3 || line[at + 3] == ' ')) {
        m_httpStatus = std::stoi(line.substr(at, 3));
        m_statusValid = true;
    }
    MSC_DEBUG("code: %d", m_httpStatus);
}

void WSHandshake::readHeaderLine(const std::string& line)
{
    if (!m_statusLineRead) {
        m_statusLineRead = true;
        readStatusLine(line);
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return;
    }
    const std::string name = trim(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    if (equalsIgnoreCase(name, "Upgrade")) {
        m_upgradeWebsocket = m_upgradeWebsocket || hasToken(value, "websocket");
    } else if (equalsIgnoreCase(name, "Connection")) {
        m_connectionUpgrade = m_connectionUpgrade || hasToken(value, "Upgrade");
    } else if (equalsIgnoreCase(name, "Sec-WebSocket-Accept")) {
        m_acceptValues.push_back(value);
    } else if (equalsIgnoreCase(name, "Sec-WebSocket-Protocol")) {
        m_protocolValues.push_back(value);
    } else if (equalsIgnoreCase(name, "Sec-WebSocket-Extensions") && !value.empty()) {
        // The request asks for no extension, so the server may not use one.
        m_extensions = true;
    }
}

const char* WSHandshake::upgradeFault() const
{
    if (!m_statusValid) {
        return "no status line";
    }
    if (m_httpStatus != 101) {
        return "status is not 101";
    }
    if (!m_upgradeWebsocket) {
        return "no Upgrade: websocket";
    }
    if (!m_connectionUpgrade) {
        return "no Connection: Upgrade";
    }
    if (m_acceptValues.empty()) {
        return "accept value missing";
    }
    if (m_acceptValues.size() != 1 || m_acceptValues.front() != acceptFor(m_key)) {
        return "accept value wrong";
    }
    if (m_protocolValues.size() != 1 || m_protocolValues.front() != kSubprotocol) {
        return "subprotocol is not protoo";
    }
    if (m_extensions) {
        return "an extension that was not asked for";
    }
    return nullptr;
}

WSHandshake::State WSHandshake::decide()
{
    if (m_statusValid && m_httpStatus >= 300) {
        MSC_ERROR("upgrade refused: status %d", m_httpStatus);
        m_errorCode = m_httpStatus;
        return m_state = State::Refused;
    }
    if (const char* fault = upgradeFault()) {
        MSC_ERROR("upgrade refused: status %d, %s", m_httpStatus, fault);
        m_errorCode = UV_EPROTO;
        return m_state = State::Refused;
    }
    return m_state = State::Accepted;
}

WSHandshake::State WSHandshake::readResponse(CircularStream& ring)
{
    if (m_state != State::Reading) {
        return m_state;
    }
    std::vector<char> line(kMaxLine);
    while (true) {
        int taken = ring.readLine(line.data(), kMaxLine);
        if (taken < 0 || m_headerBytes + std::max(taken, 0) > kMaxHeaderBlock) {
            MSC_ERROR("upgrade response header too long");
            m_errorCode = UV_EPROTO;
            return m_state = State::Refused;
        }
        if (taken == 0) {
            if (m_headerBytes + ring.size() > kMaxHeaderBlock) {
                MSC_ERROR("upgrade response header too long");
                m_errorCode = UV_EPROTO;
                return m_state = State::Refused;
            }
            return m_state;
        }
        m_headerBytes += taken;
        std::string text(line.data(), taken);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        MSC_DEBUG("%s", text.c_str());
        if (text.empty()) {
            return decide();
        }
        readHeaderLine(text);
    }
}
