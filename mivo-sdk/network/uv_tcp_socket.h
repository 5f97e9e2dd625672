#pragma once

// A plain TCP connection of the signalling stack on the client thread's loop.
//
// Thread affinity: client thread only (construction, every operation, destruction and every
// callback), but for sendNow, which any thread may call (SocketWriteGate). Other threads reach a
// socket through the work queue.
//
// Lifetime: the owner closes the socket, then deletes it. The TCP handle's memory is released
// when libuv reports it closed; completions that arrive after the socket was deleted only release
// their own memory and never reach the socket or its listener.

#include <cstdint>

#include <uv.h>

#include "network/socket_write_gate.h"
#include "network/uv_stream_socket.h"

class UVTcpSocket : public UVStreamSocket {
public:
    explicit UVTcpSocket(uv_loop_t* loop);
    ~UVTcpSocket() override;
    UVTcpSocket(const UVTcpSocket&) = delete;
    UVTcpSocket& operator=(const UVTcpSocket&) = delete;

    int connect(const char* ip, int port) override;
    bool send(const char* data, unsigned long long len) override;
    // Takes the buffer over (the uv_buf_t made with new, its base with new char[]) and releases
    // both when the write completes, or at once when it was not accepted.
    bool send(uv_buf_t* buf) override;
    bool sendNow(const char* data, size_t len) override;
    void flushCarryOver() override;
    void close() override;

private:
    static void onAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
    static void onReadyRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
    static void onWritten(uv_write_t* request, int status);
    static void onHandleClosed(uv_handle_t* handle);
    static void releaseBuffer(uv_buf_t* buf);

    void handleConnect(int status) override;
    // Hands the gate's carry-over, then buf (when given) to libuv; under the gate's lock.
    bool writeLocked(uv_buf_t* buf);
    bool startWriteLocked(uv_buf_t* buf);
    // Reports, once, that the end of a straight write was lost (outside the gate's lock).
    void reportIfBroken();

    // The handle (m_handle) is allocated at connect; its data pointer is this socket until the
    // socket is deleted. Forgotten by the close callback, or handed to libuv by the destructor.
    bool m_connected{false};
    SocketWriteGate m_gate;
    // The end of a straight write could not be handed to libuv: no write may follow.
    bool m_streamBroken{false};
    bool m_brokenReported{false};
};
