// Holds the connection steps that the socket classes build on: prepareConnect checks and converts
// the address, openHandle makes the TCP handle, and startConnect issues the request and arms the
// timer, in that order. The outcome comes back through onConnect to the subclass's handleConnect,
// where connectSucceeded filters out cancelled, closed and failed attempts. shut ends the
// connection, and m_closed then keeps late completions from being acted on.
#define MSC_CLASS "uv_stream_socket"

#include "network/uv_stream_socket.h"

#include <netinet/in.h>

#include <cstring>

#include <mediasoupclient/Logger.hpp>

#include "common/mivo_timer.h"
#include "network/socket_listener.h"

UVStreamSocket::UVStreamSocket(uv_loop_t* loop) : m_loop(loop) {}

UVStreamSocket::~UVStreamSocket()
{
    delete m_connectTimer;
    m_connectTimer = nullptr;
    // Detaches a connect still in flight, so that onConnect finds no socket and only frees the
    // request. The handle is not closed here.
    if (m_connectReq != nullptr)
        m_connectReq->data = nullptr;
}

int UVStreamSocket::prepareConnect(const char* ip, int port, sockaddr_storage* address)
{
    if (isUsed()) {
        MSC_ERROR("socket already used; create a new socket for every connection");
        return UV_EALREADY;
    }
    if (ip == nullptr)
        return UV_EINVAL;
    int result = std::strchr(ip, ':') != nullptr
                     ? uv_ip6_addr(ip, port, reinterpret_cast<sockaddr_in6*>(address))
                     : uv_ip4_addr(ip, port, reinterpret_cast<sockaddr_in*>(address));
    if (result != 0) {
        MSC_ERROR("not a numeric address: %s", ip);
        return result;
    }
    // Already in network byte order: port 443 is stored as the bytes 0x01 0xBB, which a
    // little-endian machine reads as 47873.
    m_destinationPortNetworkOrder = address->ss_family == AF_INET6
                                        ? reinterpret_cast<sockaddr_in6*>(address)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(address)->sin_port;
    return 0;
}

void UVStreamSocket::openHandle(void* handleData)
{
    // From here on isUsed() is true, so the socket cannot be prepared again even if the connect
    // fails.
    m_handle = new uv_tcp_t;
    uv_tcp_init(m_loop, m_handle);
    m_handle->data = handleData;
    uv_tcp_nodelay(m_handle, 1);
}

int UVStreamSocket::startConnect(const sockaddr_storage& address)
{
    m_connectReq = new uv_connect_t;
    m_connectReq->data = this;
    int result = uv_tcp_connect(m_connectReq, m_handle, reinterpret_cast<const sockaddr*>(&address),
                                &UVStreamSocket::onConnect);
    // After an immediate failure libuv does not run onConnect, so the request is released here and
    // the timer is never armed.
    if (result != 0) {
        delete m_connectReq;
        m_connectReq = nullptr;
        return result;
    }
    if (m_connectTimer != nullptr) {
        m_connectTimer->startAfter(
            this, [](void* self) {
                MSC_ERROR("no connection within the time limit");
                // Expiry only reports the error; the handle and the pending request stay as they
                // are until the socket is shut.
                static_cast<UVStreamSocket*>(self)->reportError(UV_ETIMEDOUT);
            },
            m_connectLimit);
    }
    return 0;
}

void UVStreamSocket::onConnect(uv_connect_t* request, int status)
{
    auto* self = static_cast<UVStreamSocket*>(request->data);
    delete request;
    if (self == nullptr)
        return;
    // Forgotten before the subclass runs, so that the destructor cannot touch the freed request.
    self->m_connectReq = nullptr;
    self->handleConnect(status);
}

bool UVStreamSocket::connectSucceeded(int status)
{
    if (status == UV_ECANCELED || m_closed)
        return false;
    // Stopped before the error is reported, so a failed connect is not followed by a time-out as
    // well.
    if (m_connectTimer != nullptr)
        m_connectTimer->cancel();
    if (status < 0) {
        reportError(status);
        return false;
    }
    return true;
}

void UVStreamSocket::shut(uv_close_cb onClosed)
{
    m_closed = true;
    if (m_connectTimer != nullptr)
        m_connectTimer->cancel();
    closeHandle(onClosed);
}

void UVStreamSocket::closeHandle(uv_close_cb onClosed)
{
    // Without a handle onClosed never runs, so a caller cannot rely on it for cleanup. If the
    // handle is closing already, the callback of the earlier uv_close stays in force.
    if (m_handle == nullptr)
        return;
    auto* handle = reinterpret_cast<uv_handle_t*>(m_handle);
    if (!uv_is_closing(handle)) {
        uv_read_stop(reinterpret_cast<uv_stream_t*>(m_handle));
        uv_close(handle, onClosed);
    }
}

void UVStreamSocket::reportError(int code)
{
    if (m_listener != nullptr)
        m_listener->onError(code);
}

void UVStreamSocket::setConnectTimeout(int seconds)
{
    // Has to come first: it creates the timer that the next line dereferences.
    setConnectTimeLimit(std::chrono::seconds(seconds));
    m_connectTimer->setTimeout(seconds);
}

void UVStreamSocket::setConnectTimeLimit(std::chrono::milliseconds limit)
{
    if (m_connectTimer == nullptr)
        m_connectTimer = new MivoTimer(m_loop);
    // startConnect reads this when it arms the timer, so a limit set later does not change a timer
    // already running.
    m_connectLimit = limit;
}

void UVStreamSocket::setDrainListener(std::function<void()> onDrained)
{
    m_onDrained = std::move(onDrained);
}

void UVStreamSocket::notifyIfDrained()
{
    // Once the socket is closed the listener stays silent, even if the last writes complete
    // afterwards.
    if (m_onDrained && !m_closed && writeQueueSize() == 0)
        m_onDrained();
}

size_t UVStreamSocket::writeQueueSize() const
{
    if (m_handle == nullptr)
        return 0;
    return uv_stream_get_write_queue_size(reinterpret_cast<const uv_stream_t*>(m_handle));
}

void UVStreamSocket::setListener(SocketListener* listener)
{
    m_listener = listener;
}

uint16_t UVStreamSocket::getLocalPort()
{
    // Stays 0 until prepareConnect has accepted an address.
    return m_destinationPortNetworkOrder;
}
