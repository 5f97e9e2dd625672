#pragma once

// The client side of the WebSocket upgrade: the key, the request text and the reading of the
// server's response from the receive ring (status line, header lines up to the empty line). The
// upgrade is accepted only as RFC 6455 (4.1) asks: status 101, an Upgrade header with the token
// "websocket" and a Connection header with the token "Upgrade" (token lists, any case), one
// Sec-WebSocket-Accept equal to the one the key gives, the subprotocol "protoo" and no extension.
//
// Thread affinity: one thread (the client thread), like the WebSocket that owns it.

#include <string>
#include <vector>

class CircularStream;

class WSHandshake {
public:
    enum class State { Reading,
                       Accepted,
                       Refused };

    // A header block (status line and headers) longer than this fails the upgrade.
    static constexpr int kMaxHeaderBlock = 64 * 1024;
    static constexpr int kMaxLine = 8192;
    // The one subprotocol asked for, and required in the answer.
    static constexpr const char* kSubprotocol = "protoo";

    // Draws a fresh key (16 random bytes in base64).
    WSHandshake();
    // Uses the key given (base64 text).
    explicit WSHandshake(std::string key);

    // The upgrade request: the request line carries the whole URL, Host the URL's authority.
    std::string request(const std::string& url, const std::string& host, const std::string& origin) const;
    // Takes complete lines from the ring until the header block ends; bytes behind it stay in the
    // ring. Reading while the block is incomplete; Accepted or Refused once it is complete (or
    // broken). Once decided, further calls return the decision and take nothing.
    State readResponse(CircularStream& ring);

    // The status of the response; 0 until its status line has been read.
    int httpStatus() const { return m_httpStatus; }
    // What a refusal reports: the status when it is 300 or more, else UV_EPROTO (no status, a
    // status other than 101, a missing or wrong header, header block too long).
    int errorCode() const { return m_errorCode; }
    const std::string& key() const { return m_key; }

    // base64(SHA-1(key + the protocol's GUID)).
    static std::string acceptFor(const std::string& key);

private:
    State decide();
    void readStatusLine(const std::string& line);
    void readHeaderLine(const std::string& line);
    // Why a complete answer below 300 does not open the connection; null when it does.
    const char* upgradeFault() const;

    std::string m_key;
    State m_state{State::Reading};
    int m_httpStatus{0};
    int m_errorCode{0};
    bool m_statusLineRead{false};
    bool m_statusValid{false};
    int m_headerBytes{0};
    bool m_upgradeWebsocket{false};
    bool m_connectionUpgrade{false};
    bool m_extensions{false};
    std::vector<std::string> m_acceptValues;
    std::vector<std::string> m_protocolValues;
};
