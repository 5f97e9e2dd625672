/*
 * Carries bytes both ways between a libuv TCP stream and a TLS engine connection. Bytes from the
 * network go through onStreamRead into the engine, whose results come back through onHandshake and
 * onRead; the engine's output leaves through uv_tls_writer and ends in onStreamWritten. The
 * binding is the shared state, reachable from the data pointers of both the stream and the engine
 * connection. uv_tls_init must come first, because it clears the binding and with it any callback
 * set earlier.
 */
#include "network/ssl/uv_tls.h"

#include <cstring>

namespace {

constexpr size_t kDefaultReadSize = 2000;

uv_tls_t* bindingOf(evt_tls_t* tls)
{
    return static_cast<uv_tls_t*>(tls->data);
}

void allocDefault(uv_handle_t*, size_t, uv_buf_t* buf)
{
    buf->base = new char[kDefaultReadSize]();
    buf->len = kDefaultReadSize;
}

void onStreamRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf)
{
    char* bytes = buf->base;
    auto* binding = static_cast<uv_tls_t*>(stream->data);
    if (binding != nullptr && binding->tls != nullptr) {
        // A count of 0 means libuv had nothing to read for now: neither branch runs, but the
        // buffer is still released below.
        if (nread > 0) {
            evt_tls_feed_data(binding->tls, bytes, static_cast<int>(nread));
        } else if (nread < 0) {
            uv_read_stop(stream);
            if (binding->tls_err_cb != nullptr)
                binding->tls_err_cb(binding, static_cast<int>(nread));
        }
    }
    delete[] bytes;
}

void onStreamWritten(uv_write_t* request, int status)
{
    auto* bytes = static_cast<char*>(request->data);
    auto* binding = static_cast<uv_tls_t*>(request->handle->data);
    // Taken out before the request is deleted, because the queue size is read from the stream
    // further down.
    uv_stream_t* stream = request->handle;
    delete request;
    delete[] bytes;
    if (binding == nullptr)
        return;
    if (status < 0) {
        if (binding->tls_err_cb != nullptr)
            binding->tls_err_cb(binding, status);
    } else if (binding->tls_drain_cb != nullptr && uv_stream_get_write_queue_size(stream) == 0) {
        binding->tls_drain_cb(binding);
    }
}

void onHandshake(evt_tls_t* tls, int status)
{
    uv_tls_t* binding = bindingOf(tls);
    if (binding->tls_hsk_cb != nullptr)
        binding->tls_hsk_cb(binding, status - 1);
}

void onWritten(evt_tls_t* tls, int status)
{
    uv_tls_t* binding = bindingOf(tls);
    if (binding->tls_wr_cb != nullptr)
        binding->tls_wr_cb(binding, status);
}

void onRead(evt_tls_t* tls, char* bytes, int len)
{
    uv_tls_t* binding = bindingOf(tls);
    if (binding->tls_rd_cb == nullptr)
        return;
    // A negative len would turn into a huge unsigned length, so the buffer gets 0 while the
    // callback still receives the original value: len -1 arrives as nread -1 with an empty buffer.
    uv_buf_t buf = uv_buf_init(bytes, len > 0 ? static_cast<unsigned>(len) : 0);
    binding->tls_rd_cb(binding, len, &buf);
}

// The session was shut down: close the TCP handle.
void onSessionClosed(evt_tls_t* tls, int)
{
    uv_tls_t* binding = bindingOf(tls);
    auto* handle = reinterpret_cast<uv_handle_t*>(binding->stream);
    // libuv does not allow uv_close on a handle that is already closing, which is the case when
    // the owner closed it first.
    if (handle != nullptr && !uv_is_closing(handle)) {
        uv_read_stop(reinterpret_cast<uv_stream_t*>(binding->stream));
        uv_close(handle, binding->handle_close_cb);
    }
}

} // namespace

int uv_tls_init(evt_ctx_t* ctx, uv_tcp_t* stream, uv_tls_t* binding)
{
    std::memset(binding, 0, sizeof(*binding));
    evt_tls_t* tls = evt_ctx_get_tls(ctx);
    // On this failure the binding stays all zero and the stream's data pointer is untouched.
    if (tls == nullptr)
        return -1;
    binding->stream = stream;
    binding->tls = tls;
    stream->data = binding;
    tls->data = binding;
    tls->close_cb = onSessionClosed;
    return 0;
}

int uv_tls_connect1(uv_tls_t* binding, uv_handshake_cb cb, uv_alloc_cb alloc)
{
    // Stored before the engine starts, since onHandshake looks it up in the binding and drops the
    // result when it is null.
    binding->tls_hsk_cb = cb;
    evt_tls_connect(binding->tls, onHandshake);
    return uv_read_start(reinterpret_cast<uv_stream_t*>(binding->stream), alloc, onStreamRead);
}

int uv_tls_connect(uv_tls_t* binding, uv_handshake_cb cb)
{
    return uv_tls_connect1(binding, cb, allocDefault);
}

int uv_tls_accept(uv_tls_t* binding, uv_handshake_cb cb)
{
    binding->tls_hsk_cb = cb;
    evt_tls_accept(binding->tls, onHandshake);
    return uv_read_start(reinterpret_cast<uv_stream_t*>(binding->stream), allocDefault, onStreamRead);
}

int uv_tls_read(uv_tls_t* binding, uv_tls_read_cb cb)
{
    binding->tls_rd_cb = cb;
    return evt_tls_read(binding->tls, onRead);
}

int uv_tls_write(uv_tls_t* binding, const uv_buf_t* buf, uv_tls_write_cb cb)
{
    if (binding->tls == nullptr || buf == nullptr || buf->len == 0)
        return -1;
    binding->tls_wr_cb = cb;
    return evt_tls_write(binding->tls, buf->base, static_cast<int>(buf->len), onWritten);
}

int uv_tls_close(uv_tls_t* binding, uv_tls_close_cb cb)
{
    binding->tls_cls_cb = cb;
    return 0;
}

int uv_tls_writer(evt_tls_t* tls, void* bytes, int len)
{
    uv_tls_t* binding = bindingOf(tls);
    auto* stream = reinterpret_cast<uv_stream_t*>(binding->stream);
    // Returning 0 tells the engine that none of its output was taken.
    if (stream == nullptr || !uv_is_writable(stream) || uv_is_closing(reinterpret_cast<uv_handle_t*>(stream)))
        return 0;
    // uv_write keeps only a pointer to the bytes until it completes, so they need a heap copy that
    // outlives this call; onStreamWritten frees it.
    auto* copy = new char[len];
    std::memcpy(copy, bytes, static_cast<size_t>(len));
    auto* request = new uv_write_t;
    request->data = copy;
    uv_buf_t buf = uv_buf_init(copy, static_cast<unsigned>(len));
    // When uv_write fails at once its callback never runs, so the request and the copy are
    // released here.
    if (uv_write(request, stream, &buf, 1, onStreamWritten) != 0) {
        delete request;
        delete[] copy;
        return 0;
    }
    return len;
}
