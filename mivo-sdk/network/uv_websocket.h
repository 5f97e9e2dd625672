#pragma once

// The WebSocket client of the signalling connection: splits a ws:// or wss:// URL, resolves the
// host, connects a TCP or TLS socket, performs the upgrade with the subprotocol "protoo", and
// then reads frames (answering pings, following the server's close) and delivers every complete
// text message to its listener; it writes text and binary messages as masked frames.
//
// Every stage of opening has a time limit (resolution, TCP connect, TLS handshake, upgrade),
// reported as onError(UV_ETIMEDOUT). Once open it pings a server that has gone quiet and, when
// nothing comes back in time, reports onError(UV_ETIMEDOUT) and closes. Outgoing data waiting in
// the socket is bounded: a message (or control frame) that starts past the bound reports
// onError(UV_ENOBUFS) and closes. Messages longer than the limit are skipped when they come and
// refused when they are to be sent. Pongs to
// pings that arrive while earlier data still waits are coalesced into one for the latest ping.
//
// It is the listener of its socket and reports to its own listener (the protoo client).
//
// Thread affinity: client thread only (the loop's thread), but for sendNow; the constructor may run
// anywhere before first use.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <uv.h>

#include "network/model/ws_frame.h"
#include "network/signalling_limits.h"
#include "network/socket_listener.h"
#include "network/ws_frame_reader.h"

class CircularStream;
class MivoTimer;
class UVHostResolver;
class UVSocket;
class WSHandshake;
class WSLiveness;

class UVWebsocket : public SocketListener, private WSFrameReaderListener {
public:
    // Outgoing messages are cut into frames of at most this many payload bytes.
    static constexpr unsigned long long kFragmentSize = 524288;
    // The receive ring's first capacity; it grows as frames need.
    static constexpr int kInitialRingCapacity = 8192;

    explicit UVWebsocket(uv_loop_t* loop);
    ~UVWebsocket() override;
    UVWebsocket(const UVWebsocket&) = delete;
    UVWebsocket& operator=(const UVWebsocket&) = delete;

    void setListener(SocketListener* listener);
    // The time limits and bounds of the connection; before connect.
    void setLimits(const SignallingLimits& limits);
    // Starts the connection; every failure is reported through onError.
    void connect(const std::string& url);
    // Closes the socket; the close comes back as onClose() to the listener.
    void close();
    // One text message; returns the payload bytes written (0 for a message longer than the
    // limit, which is refused with an error line and leaves the connection as it was).
    unsigned long long send(const std::string& text);
    // One binary message; returns the payload bytes written, as above.
    unsigned long long send(const char* data, unsigned long len);
    // Any thread, while the connection is open and neither closed nor released (the caller
    // knows): writes one text message of a single frame straight to the socket when nothing else
    // waits to be written (UVSocket::sendNow); false when nothing was written and the message must
    // take the client thread's way (send).
    bool sendNow(const std::string& text);
    // Client thread, after a sendNow: hands what the socket could not take at once to the loop.
    void flushCarryOver();

    bool isOpen() const { return m_open; }
    // False until connect has made a socket (never, for a URL that cannot be used).
    bool hasSocket() const { return m_socket != nullptr; }
    int httpStatus() const { return m_httpStatus; }
    // Bytes handed to the socket and not yet written.
    size_t queuedBytes() const;
    const std::string& host() const { return m_host; }
    const std::string& hostPort() const { return m_hostPort; }
    int port() const { return m_port; }

    // SocketListener: the socket's reports.
    void onConnect(int status) override;
    void onReceive(void* data, unsigned long long len) override;
    void onClose() override;
    void onError(int code) override;

    // Names kept from the interface; the helpers live in ip_address.h and ws_frame_header.h.
    // True when the text is neither an IPv6 nor an IPv4 literal (IpAddress::isLiteral).
    static bool isDomain(const char* text);
    // The first IPv4 address of a non-loopback interface, or empty (IpAddress::firstExternalIpv4).
    static std::string getLocalIp();
    // Writes a frame header (WSFrameHeader::write) into out; returns its length, 0 when refused
    // (with an error line).
    static int getFrameHeader(OpCode opcode, unsigned long long length, unsigned int maskKey, bool fin, char* out);

private:
    struct UrlParts {
        bool secure{false};
        std::string hostPort;
        std::string host;
        int port{0};
    };
    // Splits the URL; false when it is not a usable ws:// or wss:// URL.
    static bool splitUrl(const std::string& url, UrlParts& parts);

    void failConnect(int code);
    // Reports the code, then closes the connection (unless the report closed it already).
    void fail(int code);
    void onResolved(int status, const std::string& address);
    void startConnect();
    void startUpgradeTimer();
    void stopOpeningTimer();
    void startLiveness();
    void answerPing(const WSPayload& payload);
    void flushDeferredPong();
    void readHandshake();
    void readProcess();
    void processControlFrame(const WSFrame& frame);
    unsigned long long sendMessage(OpCode firstOpcode, const char* data, unsigned long long len);
    // The bound on waiting data is checked before every frame but the continuations of a message.
    bool sendFrame(OpCode opcode, bool fin, const char* payload, unsigned long long len);
    // Header and masked payload of one frame (any thread); false when refused.
    bool buildFrame(OpCode opcode, bool fin, const char* payload, unsigned long long len, std::vector<char>& frame);
    // A fresh non-zero masking key from the cryptographic generator; false when it has none.
    bool nextMaskKey(unsigned int& key);

    // WSFrameReaderListener: what the frame reader finds.
    bool onTextMessage(const char* text, uint64_t len) override;
    bool onControlFrame(const WSFrame& frame) override;
    void onFrameFailure(const WSFrame& frame) override;

    WSFrameReader m_reader;
    UVSocket* m_socket{nullptr};
    std::string m_url;
    std::string m_host;
    std::string m_hostPort;
    int m_port{0};
    int m_httpStatus{0};
    bool m_open{false};
    // The upgrade was refused or failed: later bytes are ignored.
    bool m_refused{false};
    // The connection was closed (by us, by the server's close frame or by a failed frame).
    bool m_closed{false};
    CircularStream* m_ring;
    std::unique_ptr<WSHandshake> m_handshake;
    SocketListener* m_listener{nullptr};
    uv_loop_t* m_loop;
    SignallingLimits m_limits;
    std::unique_ptr<UVHostResolver> m_resolver;
    // Runs while the upgrade is under way.
    std::unique_ptr<MivoTimer> m_upgradeTimer;
    std::unique_ptr<WSLiveness> m_liveness;
    // The payload of the latest ping not answered yet, because earlier data was still waiting.
    std::string m_deferredPong;
    bool m_pongDeferred{false};
};
