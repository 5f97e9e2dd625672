#pragma once

// The TCP part both sockets of the signalling stack share (plain TCP and TLS): the numeric
// destination address, the TCP handle, the connect request with its optional time-out, and the
// listener that hears about it all. The socket classes add what they do with the connected stream.
//
// Thread affinity: client thread only (construction, every operation, destruction and every
// callback), like the sockets built on it.
//
// Lifetime: the connect request is released by its callback, which libuv runs exactly once (with
// UV_ECANCELED when the handle was closed first); a request that completes after the socket was
// deleted only releases its own memory. The handle is the subclass's to release.

#include <chrono>
#include <cstdint>

#include <sys/socket.h>
#include <uv.h>

#include "network/uv_socket.h"

class MivoTimer;
class SocketListener;

class UVStreamSocket : public UVSocket {
public:
    ~UVStreamSocket() override;
    UVStreamSocket(const UVStreamSocket&) = delete;
    UVStreamSocket& operator=(const UVStreamSocket&) = delete;

    void setConnectTimeout(int seconds) override;
    // The same with a finer limit; the connect then fails with UV_ETIMEDOUT.
    void setConnectTimeLimit(std::chrono::milliseconds limit);
    size_t writeQueueSize() const override;
    void setDrainListener(std::function<void()> onDrained) override;
    void setListener(SocketListener* listener) override;
    // The port field of the last destination address as that address holds it (network byte order).
    uint16_t getLocalPort() override;

protected:
    explicit UVStreamSocket(uv_loop_t* loop);

    // A socket serves one connection: true once it connected or closed.
    bool isUsed() const { return m_handle != nullptr || m_closed; }
    // What every connect checks first: the socket is unused and the address a numeric IPv4 or
    // IPv6 address, which it fills in (keeping the port). 0, else the libuv error, logged.
    int prepareConnect(const char* ip, int port, sockaddr_storage* address);
    // Makes the TCP handle on the loop with Nagle's algorithm off; handleData goes into its data.
    void openHandle(void* handleData);
    // Starts connecting the handle, then the connect timer when one is set; 0 when started, else
    // the libuv error (and nothing is pending).
    int startConnect(const sockaddr_storage& address);
    // The connect request completed: false when there is nothing more to do, because the connect
    // was cancelled, the socket was closed meanwhile, or it failed (then reported as an error).
    bool connectSucceeded(int status);
    // Marks the socket closed, stops the connect timer, stops reading and closes the handle unless
    // it is closing already.
    void shut(uv_close_cb onClosed);
    // Stops reading and closes the handle unless it is closing already.
    void closeHandle(uv_close_cb onClosed);
    void reportError(int code);
    // A write completed: tells the drain listener when nothing is left waiting.
    void notifyIfDrained();
    // What the subclass does once the connect request completed on a socket that still exists.
    virtual void handleConnect(int status) = 0;

    // Pending connect; the connect callback releases it.
    uv_connect_t* m_connectReq{nullptr};
    // The connect timer, also the TLS socket's handshake timer once the TCP connect is done.
    MivoTimer* m_connectTimer{nullptr};
    std::chrono::milliseconds m_connectLimit{0};
    uv_loop_t* m_loop;
    SocketListener* m_listener{nullptr};
    // The destination port as built for the connect, in network byte order.
    uint16_t m_destinationPortNetworkOrder{0};
    uv_tcp_t* m_handle{nullptr};
    bool m_closed{false};
    std::function<void()> m_onDrained;

private:
    static void onConnect(uv_connect_t* request, int status);
};
