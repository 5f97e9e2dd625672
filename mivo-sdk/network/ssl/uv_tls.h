#pragma once

// Binds one TLS engine connection to a libuv TCP stream: reads the stream into the engine and
// writes the engine's output to the stream, whole and in order.
//
// Thread affinity: the thread of the stream's loop (the client thread).
//
// Buffers handed to the stream's read callback must come from new char[]: the binding releases
// them with delete[] after each read.

#include <uv.h>

#include "network/ssl/evt_tls.h"

typedef struct uv_tls_s uv_tls_t;

typedef void (*uv_tls_read_cb)(uv_tls_t* binding, ssize_t nread, const uv_buf_t* buf);
typedef void (*uv_tls_close_cb)(uv_tls_t* binding);
// 0 success, -1 failure.
typedef void (*uv_handshake_cb)(uv_tls_t* binding, int status);
typedef void (*uv_tls_write_cb)(uv_tls_t* binding, int status);
// A failure of the stream underneath: end of stream or a read error, or a failed write.
typedef void (*uv_tls_error_cb)(uv_tls_t* binding, int status);
// A write to the stream completed and nothing else waits to be written.
typedef void (*uv_tls_drain_cb)(uv_tls_t* binding);

struct uv_tls_s {
    // The TCP handle; its data pointer is this binding.
    uv_tcp_t* stream;
    evt_tls_t* tls;
    // The owner.
    void* data;
    uv_tls_read_cb tls_rd_cb;
    uv_tls_close_cb tls_cls_cb;
    uv_handshake_cb tls_hsk_cb;
    uv_tls_write_cb tls_wr_cb;
    uv_tls_error_cb tls_err_cb;
    uv_tls_drain_cb tls_drain_cb;
    // Run by libuv when the TCP handle has closed (also after the peer ended the session).
    uv_close_cb handle_close_cb;
};

// Clears the binding and links it with a new connection of ctx and with the stream. 0, or -1 when
// no connection could be made.
int uv_tls_init(evt_ctx_t* ctx, uv_tcp_t* stream, uv_tls_t* binding);
// Starts the client handshake and reads the stream with the given allocator.
int uv_tls_connect1(uv_tls_t* binding, uv_handshake_cb cb, uv_alloc_cb alloc);
// The same with 2000-byte buffers.
int uv_tls_connect(uv_tls_t* binding, uv_handshake_cb cb);
int uv_tls_accept(uv_tls_t* binding, uv_handshake_cb cb);
int uv_tls_read(uv_tls_t* binding, uv_tls_read_cb cb);
// Encrypts and sends the buffer's bytes (copied before it returns); the byte count, or 0 or below
// when the session did not take them.
int uv_tls_write(uv_tls_t* binding, const uv_buf_t* buf, uv_tls_write_cb cb);
int uv_tls_close(uv_tls_t* binding, uv_tls_close_cb cb);
// The network writer: queues the engine's output on the binding's stream.
int uv_tls_writer(evt_tls_t* tls, void* bytes, int len);
