// Runs a client TLS connection over a libuv TCP handle, with a binding record that links the
// handle, the TLS engine and the socket object. connect() takes the shared context and starts TCP;
// handleConnect() then makes the engine connection, sets the name check, offers a kept session and
// starts the handshake; onHandshake() opens the way for send() and for decrypted bytes to reach
// the listener. Callbacks find the socket through the binding's data pointer, which the destructor
// clears because the handle can outlive the socket.
#define MSC_CLASS "uv_ssl_socket"

#include "network/ssl/uv_ssl_socket.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include <mediasoupclient/Logger.hpp>
#include <openssl/x509v3.h>

#include "common/mivo_timer.h"
#include "network/socket_listener.h"
#include "network/ssl/shared_tls_context.h"
#include "network/ssl/tls_policy.h"
#include "network/ssl/tls_session_cache.h"

namespace {

constexpr size_t kHandshakeReadSize = 2048;
constexpr size_t kReadSize = 512;

// The buffer has the size of an IPv6 address, which also holds the four bytes of an IPv4 one. Host
// names fail both parses, and so does an IPv6 address in brackets.
bool isAddressLiteral(const std::string& name)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// What is left of a connection whose socket was deleted while its handle was still open.
void releaseOrphan(uv_handle_t* handle)
{
    // The binding is read out of the handle before the handle is deleted. The cast gives delete
    // the uv_tcp_t type again.
    auto* binding = static_cast<uv_tls_t*>(handle->data);
    if (binding != nullptr) {
        evt_tls_free(binding->tls);
        delete binding;
    }
    delete reinterpret_cast<uv_tcp_t*>(handle);
}

} // namespace

UVSslSocket::UVSslSocket(uv_loop_t* loop) : UVStreamSocket(loop), m_binding(new uv_tls_t)
{
    // Zeroing leaves tls null until handleConnect() makes the engine connection, and send() tests
    // for that.
    std::memset(m_binding, 0, sizeof(*m_binding));
    m_binding->data = this;
}

UVSslSocket::~UVSslSocket()
{
    // From here ownerOf() returns null for this binding, so a late callback does not reach the
    // deleted socket.
    m_binding->data = nullptr;
    if (m_handle != nullptr) {
        // The handle is still open or closing: its close callback releases the handle, the
        // engine connection and the binding. The library context may go now.
        if (m_binding->tls != nullptr)
            evt_tls_detach(m_binding->tls);
        m_binding->handle_close_cb = releaseOrphan;
        // When it is closing already, the socket's own close callback finds no socket now.
        closeHandle(releaseOrphan);
    } else {
        evt_tls_free(m_binding->tls);
        delete m_binding;
    }
    // This releases the reference initContext() took from the shared context. It comes after the
    // detach above, since evt_ctx_free shuts down every connection still in the record's list.
    if (m_ctx.ctx != nullptr)
        evt_ctx_free(&m_ctx);
}

bool UVSslSocket::initContext()
{
    // The library context with the floor, verification and trust store is the process's shared
    // one; the record around it (connections, writer) is this socket's.
    if (evt_ctx_init_shared(&m_ctx, SharedTlsContext::acquire()) != 0) {
        MSC_ERROR("no TLS context");
        return false;
    }
    // Received bytes are fed to the engine rather than pulled by it, so there is no reader; the
    // writer carries its encrypted output away.
    evt_ctx_set_nio(&m_ctx, nullptr, uv_tls_writer);
    return true;
}

int UVSslSocket::connect(const char* ip, int port)
{
    sockaddr_storage address{};
    int result = prepareConnect(ip, port, &address);
    if (result != 0)
        return result;
    m_peerAddress = ip;
    // Any context failure is returned as UV_ENOMEM, before the handle is opened.
    if (!initContext())
        return UV_ENOMEM;

    openHandle(m_binding);
    m_binding->handle_close_cb = &UVSslSocket::onHandleClosed;
    result = startConnect(address);
    MSC_DEBUG("tcp connect function return %d", result);
    return result;
}

void UVSslSocket::handleConnect(int status)
{
    MSC_DEBUG("on_connect %d", status);
    if (!connectSucceeded(status))
        return;
    if (uv_tls_init(&m_ctx, m_handle, m_binding) != 0) {
        MSC_ERROR("no TLS connection");
        reportError(-1);
        return;
    }
    m_binding->data = this;
    m_binding->handle_close_cb = &UVSslSocket::onHandleClosed;
    m_binding->tls_err_cb = &UVSslSocket::onStreamError;
    m_binding->tls_drain_cb = &UVSslSocket::onStreamDrained;
    SSL* ssl = evt_get_ssl(m_binding->tls);
    // The expected name and SNI have to be in place before uv_tls_connect1() starts the handshake,
    // because the client hello carries SNI. The session offer below has the same deadline.
    if (!applyVerification(ssl, peerName())) {
        reportError(-1);
        return;
    }
    // A session a verified handshake with this very name and port was given is offered.
    TlsSessionCache::offer(ssl, peerName(), ntohs(m_destinationPortNetworkOrder));
    startHandshakeTimer();
    uv_tls_connect1(m_binding, &UVSslSocket::onHandshake, &UVSslSocket::onAlloc);
}

// A limit of zero or less means no timer. The timer object is made once and reused, and its
// callback does nothing once the handshake is done or the socket closed.
void UVSslSocket::startHandshakeTimer()
{
    if (m_handshakeLimit.count() <= 0)
        return;
    if (m_connectTimer == nullptr)
        m_connectTimer = new MivoTimer(m_loop);
    m_connectTimer->startAfter(
        this, [](void* self) {
            auto* socket = static_cast<UVSslSocket*>(self);
            if (socket->m_handshakeDone || socket->m_closed)
                return;
            MSC_ERROR("no TLS handshake within the time limit");
            socket->reportError(UV_ETIMEDOUT);
        },
        m_handshakeLimit);
}

void UVSslSocket::setHandshakeTimeLimit(std::chrono::milliseconds limit)
{
    m_handshakeLimit = limit;
}

// An address literal is matched against the certificate's IP entries and sends no SNI, which is
// defined for host names only. A host name gets both the certificate check and SNI.
bool UVSslSocket::applyVerification(SSL* ssl, const std::string& peer)
{
    if (isAddressLiteral(peer)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peer.c_str()) != 1) {
            MSC_ERROR("cannot check the certificate against %s", peer.c_str());
            return false;
        }
        return true;
    }
    if (SSL_set1_host(ssl, peer.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, peer.c_str()) != 1) {
        MSC_ERROR("cannot check the certificate against %s", peer.c_str());
        return false;
    }
    return true;
}

// The same string serves the certificate check, the session cache key and the logs, so a session
// is looked up under the name it was verified for.
const std::string& UVSslSocket::peerName() const
{
    return m_serverName.empty() ? m_peerAddress : m_serverName;
}

UVSslSocket* UVSslSocket::ownerOf(uv_tls_t* binding)
{
    return binding != nullptr ? static_cast<UVSslSocket*>(binding->data) : nullptr;
}

void UVSslSocket::onAlloc(uv_handle_t* handle, size_t, uv_buf_t* buf)
{
    UVSslSocket* self = ownerOf(static_cast<uv_tls_t*>(handle->data));
    // The size bounds one read, not one TLS record: the session gathers a record from several
    // reads. A record with 16384 bytes of data needs more than 32 reads of 512.
    size_t size = self != nullptr && !self->m_handshakeDone ? kHandshakeReadSize : kReadSize;
    buf->base = new char[size]();
    buf->len = size;
}

void UVSslSocket::onHandshake(uv_tls_t* binding, int status)
{
    UVSslSocket* self = ownerOf(binding);
    if (self == nullptr || self->m_closed)
        return;
    MSC_DEBUG("on_tls_handshake %d", status);
    // The timer is stopped for either outcome, so a refused handshake is not reported again as a
    // timeout.
    if (self->m_connectTimer != nullptr)
        self->m_connectTimer->cancel();
    if (status == -1) {
        // The failure text and the cache key are both reached through the SSL object, so they are
        // used before the error is reported. Forgetting the kept sessions makes the next attempt a
        // full handshake.
        MSC_ERROR("TLS handshake with %s refused: %s", self->peerName().c_str(),
                  TlsPolicy::handshakeFailureReason(evt_get_ssl(binding->tls)).c_str());
        TlsSessionCache::forget(evt_get_ssl(binding->tls));
        self->reportError(-1);
        return;
    }
    // The read callback and the flag are set before the listener is told, so the listener can send
    // from within onConnect(); send() refuses while the flag is false.
    evt_tls_read(binding->tls, &UVSslSocket::onTlsRead);
    self->m_handshakeDone = true;
    if (self->m_listener != nullptr)
        self->m_listener->onConnect(0);
}

void UVSslSocket::onTlsRead(evt_tls_t* tls, char* bytes, int len)
{
    UVSslSocket* self = ownerOf(static_cast<uv_tls_t*>(tls->data));
    if (self == nullptr || self->m_closed)
        return;
    MSC_DEBUG("on_uv_tls_read %d", len);
    // A negative length is the engine's failure signal, not a size, and is passed on as the error
    // code.
    if (len < 0) {
        MSC_ERROR("TLS connection with %s failed: %s", self->peerName().c_str(),
                  TlsPolicy::handshakeFailureReason(evt_get_ssl(tls)).c_str());
        self->reportError(len);
    } else if (self->m_listener != nullptr)
        self->m_listener->onReceive(bytes, static_cast<unsigned long long>(len));
}

void UVSslSocket::onStreamError(uv_tls_t* binding, int status)
{
    UVSslSocket* self = ownerOf(binding);
    if (self != nullptr)
        self->reportError(status);
}

void UVSslSocket::onStreamDrained(uv_tls_t* binding)
{
    UVSslSocket* self = ownerOf(binding);
    if (self != nullptr)
        self->notifyIfDrained();
}

// A null owner means the socket was deleted before libuv finished closing, so the handle, binding
// and engine connection are released here instead.
void UVSslSocket::onHandleClosed(uv_handle_t* handle)
{
    auto* binding = static_cast<uv_tls_t*>(handle->data);
    UVSslSocket* self = ownerOf(binding);
    if (self == nullptr) {
        releaseOrphan(handle);
        return;
    }
    self->handleClosed();
}

// libuv needs the handle's memory until its close callback, so it is deleted here and no earlier.
// A null m_handle then tells the destructor to free the binding itself.
void UVSslSocket::handleClosed()
{
    std::printf("on_uv_ssl_close_cb \n");
    std::fflush(stdout);
    evt_tls_free(m_binding->tls);
    m_binding->tls = nullptr;
    m_binding->stream = nullptr;
    delete m_handle;
    m_handle = nullptr;
    // The peer ended the session: the owner learns of it here. A close the owner started has
    // been reported already.
    if (!m_closed)
        close();
}

// The copy gives the other overload a writable buffer and is freed as soon as that returns. With
// len 0 one byte is allocated and the overload returns false.
bool UVSslSocket::send(const char* data, unsigned long long len)
{
    uv_buf_t buf;
    buf.base = new char[len > 0 ? len : 1];
    buf.len = len;
    if (len > 0)
        std::memcpy(buf.base, data, len);
    bool sent = send(&buf);
    delete[] buf.base;
    return sent;
}

bool UVSslSocket::send(uv_buf_t* buf)
{
    // The INT_MAX bound is there because the engine takes lengths as int. Data offered before the
    // handshake ends is refused, not queued.
    if (buf == nullptr || buf->len == 0 || buf->len > INT_MAX || !m_handshakeDone || m_closed ||
        m_binding->tls == nullptr)
        return false;
    return uv_tls_write(m_binding, buf, nullptr) > 0;
}

void UVSslSocket::close()
{
    // The handle is shut first and the close reported last, so that a listener that deletes the
    // socket from onClose() leaves nothing behind to touch.
    m_handshakeDone = false;
    // The handshake flag is already false here, so a send() made during the shutdown is refused.
    shut(&UVSslSocket::onHandleClosed);
    uv_tls_close(m_binding, nullptr);
    if (m_listener != nullptr)
        m_listener->onClose();
}

// The name has to be set before TCP connects, as handleConnect() reads it for verification, SNI
// and the session key. An empty name falls back to the address given to connect().
void UVSslSocket::setServerName(const std::string& serverName)
{
    m_serverName = serverName;
}
