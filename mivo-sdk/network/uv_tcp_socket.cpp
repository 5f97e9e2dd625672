#define MSC_CLASS "uv_tcp_socket"

#include "network/uv_tcp_socket.h"

#include <cstring>
#include <mutex>
#include <string>

#include <mediasoupclient/Logger.hpp>

#include "network/socket_listener.h"

namespace {

constexpr size_t kReadBufferSize = 512;
constexpr unsigned kKeepAliveDelaySeconds = 10000;

} // namespace

UVTcpSocket::UVTcpSocket(uv_loop_t* loop) : UVStreamSocket(loop) {}

UVTcpSocket::~UVTcpSocket()
{
    m_gate.close();
    if (m_handle != nullptr) {
        // From here on libuv owns the handle: callbacks find no socket and only release memory.
        m_handle->data = nullptr;
        closeHandle(&UVTcpSocket::onHandleClosed);
        m_handle = nullptr;
    }
}

int UVTcpSocket::connect(const char* ip, int port)
{
    sockaddr_storage address{};
    int result = prepareConnect(ip, port, &address);
    if (result != 0)
        return result;

    openHandle(this);
    uv_tcp_keepalive(m_handle, 1, kKeepAliveDelaySeconds);
    result = startConnect(address);
    MSC_DEBUG("tcp connect function return %d", result);
    return result;
}

void UVTcpSocket::handleConnect(int status)
{
    MSC_DEBUG("on_connect %d", status);
    if (!connectSucceeded(status))
        return;
    m_connected = true;
    uv_os_fd_t fd = -1;
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(m_handle), &fd) == 0)
        m_gate.open(fd);
    uv_read_start(reinterpret_cast<uv_stream_t*>(m_handle), &UVTcpSocket::onAlloc, &UVTcpSocket::onReadyRead);
    if (m_listener != nullptr)
        m_listener->onConnect(status);
}

void UVTcpSocket::onAlloc(uv_handle_t*, size_t, uv_buf_t* buf)
{
    buf->base = new char[kReadBufferSize];
    buf->len = kReadBufferSize;
}

void UVTcpSocket::onReadyRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf)
{
    char* data = buf->base;
    auto* self = static_cast<UVTcpSocket*>(stream->data);
    if (self != nullptr && !self->m_closed) {
        MSC_DEBUG("on_ready_read %zd", nread);
        if (nread < 0) {
            uv_read_stop(stream);
            self->reportError(static_cast<int>(nread));
        } else if (self->m_listener != nullptr) {
            self->m_listener->onReceive(data, static_cast<unsigned long long>(nread));
        }
    }
    // The listener may have deleted the socket: only the buffer is touched from here on.
    delete[] data;
}

bool UVTcpSocket::send(const char* data, unsigned long long len)
{
    auto* buf = new uv_buf_t;
    buf->base = new char[len > 0 ? len : 1];
    buf->len = len;
    if (len > 0)
        std::memcpy(buf->base, data, len);
    return send(buf);
}

bool UVTcpSocket::send(uv_buf_t* buf)
{
    if (buf == nullptr)
        return false;
    if (!m_connected || m_closed || m_handle == nullptr || m_streamBroken) {
        releaseBuffer(buf);
        return false;
    }
    std::unique_lock<std::mutex> gate = m_gate.lock();
    const bool started = writeLocked(buf);
    gate.unlock();
    reportIfBroken();
    return started;
}

bool UVTcpSocket::sendNow(const char* data, size_t len)
{
    return m_gate.writeNow(data, len);
}

void UVTcpSocket::flushCarryOver()
{
    if (!m_connected || m_closed || m_handle == nullptr || m_streamBroken)
        return;
    std::unique_lock<std::mutex> gate = m_gate.lock();
    writeLocked(nullptr);
    gate.unlock();
    reportIfBroken();
}

void UVTcpSocket::reportIfBroken()
{
    if (m_streamBroken && !m_brokenReported) {
        m_brokenReported = true;
        reportError(UV_EPIPE);
    }
}

bool UVTcpSocket::writeLocked(uv_buf_t* buf)
{
    std::string carryOver = m_gate.takeCarryOverLocked();
    if (!carryOver.empty()) {
        MSC_DEBUG("%zu bytes a straight write left go to the loop", carryOver.size());
        auto* rest = new uv_buf_t;
        rest->base = new char[carryOver.size()];
        rest->len = carryOver.size();
        std::memcpy(rest->base, carryOver.data(), carryOver.size());
        if (!startWriteLocked(rest)) {
            // The stream lost the end of a message: nothing may follow it any more.
            MSC_ERROR("the rest of a message could not be written: the stream is broken");
            m_streamBroken = true;
            m_gate.closeLocked();
            if (buf != nullptr)
                releaseBuffer(buf);
            return false;
        }
    }
    return buf == nullptr || startWriteLocked(buf);
}

bool UVTcpSocket::startWriteLocked(uv_buf_t* buf)
{
    auto* request = new uv_write_t;
    request->data = buf;
    int result = uv_write(request, reinterpret_cast<uv_stream_t*>(m_handle), buf, 1, &UVTcpSocket::onWritten);
    if (result != 0) {
        MSC_ERROR("uv_write failed: %s", uv_strerror(result));
        delete request;
        releaseBuffer(buf);
        return false;
    }
    m_gate.libuvWriteStartedLocked();
    return true;
}

void UVTcpSocket::onWritten(uv_write_t* request, int status)
{
    auto* buf = static_cast<uv_buf_t*>(request->data);
    auto* self = static_cast<UVTcpSocket*>(request->handle->data);
    delete request;
    releaseBuffer(buf);
    if (self == nullptr)
        return;
    self->m_gate.libuvWriteEnded();
    if (status < 0)
        self->reportError(status);
    else
        self->notifyIfDrained();
}

void UVTcpSocket::releaseBuffer(uv_buf_t* buf)
{
    delete[] buf->base;
    delete buf;
}

void UVTcpSocket::close()
{
    // The handle is shut first and the close reported last, so that a listener that deletes the
    // socket from onClose() leaves nothing behind to touch.
    m_connected = false;
    m_gate.close();
    shut(&UVTcpSocket::onHandleClosed);
    if (m_listener != nullptr)
        m_listener->onClose();
}

void UVTcpSocket::onHandleClosed(uv_handle_t* handle)
{
    auto* self = static_cast<UVTcpSocket*>(handle->data);
    if (self != nullptr)
        self->m_handle = nullptr;
    delete reinterpret_cast<uv_tcp_t*>(handle);
}
