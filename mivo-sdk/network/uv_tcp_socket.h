#pragma once

// A plain TCP connection of the signalling stack on the client thread's loop.
//
// Thread affinity: client thread only (construction, every operation, destruction and every
// callback). Other threads reach a socket through the work queue.
//
// Lifetime: the owner closes the socket, then deletes it. The TCP handle's memory is released
// when libuv reports it closed; completions that arrive after the socket was deleted only release
// their own memory and never reach the socket or its listener.

#include <cstdint>

#include <uv.h>

#include "network/uv_socket.h"

class MivoTimer;
class SocketListener;

class UVTcpSocket : public UVSocket {
public:
    explicit UVTcpSocket(uv_loop_t* loop);
    ~UVTcpSocket() override;
    UVTcpSocket(const UVTcpSocket&) = delete;
    UVTcpSocket& operator=(const UVTcpSocket&) = delete;

    int connect(const char* ip, int port) override;
    bool send(const char* data, unsigned long long len) override;
    bool send(uv_buf_t* buf) override;
    void close() override;
    void setConnectTimeout(int seconds) override;
    void setListener(SocketListener* listener) override;
    // The port field of the last destination address as that address holds it (network byte order).
    uint16_t getLocalPort() override;

private:
    static void onConnect(uv_connect_t* request, int status);
    static void onAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void onReadyRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
    static void onWritten(uv_write_t* request, int status);
    static void onHandleClosed(uv_handle_t* handle);
    static void releaseBuffer(uv_buf_t* buf);

    void handleConnect(int status);
    void reportError(int code);

    // Pending connect; the connect callback releases it (libuv runs that callback exactly once,
    // with UV_ECANCELED when the handle was closed first).
    uv_connect_t* m_connectReq{nullptr};
    MivoTimer* m_connectTimer{nullptr};
    uv_loop_t* m_loop;
    SocketListener* m_listener{nullptr};
    uint16_t m_port{0};
    // Allocated at connect; its data pointer is this socket until the socket is deleted. Forgotten
    // by the close callback, or handed to libuv by the destructor.
    uv_tcp_t* m_handle{nullptr};
    bool m_connected{false};
    bool m_closed{false};
};
