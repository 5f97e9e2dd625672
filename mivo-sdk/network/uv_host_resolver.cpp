// Turns a host name into numeric address text through libuv's asynchronous getaddrinfo, with an
// optional time limit. The answer (onResolved) and the timer race, and whichever comes first goes
// through finish, which disarms the other before running the callback. The request's data pointer
// decides whether a late answer still has a resolver to report to.
#define MSC_CLASS "uv_host_resolver"

#include "network/uv_host_resolver.h"

#include <netinet/in.h>

#include <mediasoupclient/Logger.hpp>

#include "common/mivo_timer.h"

UVHostResolver::UVHostResolver(uv_loop_t* loop) : m_loop(loop) {}

UVHostResolver::~UVHostResolver()
{
    cancel();
}

bool UVHostResolver::resolve(const std::string& host, std::chrono::milliseconds limit, Callback callback,
                             int* error)
{
    // A new resolution replaces a running one, whose callback is dropped even if the new request
    // then fails to start.
    cancel();
    auto* request = new uv_getaddrinfo_t;
    request->data = this;
    addrinfo hints{};
    // Either address family will do, and the stream type keeps the system from listing the same
    // address once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    int result = uv_getaddrinfo(m_loop, request, &UVHostResolver::onResolved, host.c_str(), nullptr, &hints);
    if (result != 0) {
        delete request;
        if (error != nullptr)
            *error = result;
        return false;
    }
    // Storing these after the start is in time, because libuv delivers the answer from a later
    // turn of the loop.
    m_request = request;
    m_callback = std::move(callback);
    if (limit.count() > 0) {
        if (!m_timer)
            m_timer = std::make_unique<MivoTimer>(m_loop);
        m_timer->startAfter(
            this, [](void* self) {
                auto* resolver = static_cast<UVHostResolver*>(self);
                MSC_ERROR("no answer from the resolver within the time limit");
                resolver->finish(UV_ETIMEDOUT, std::string());
            },
            limit);
    }
    return true;
}

void UVHostResolver::cancel()
{
    if (m_timer)
        m_timer->cancel();
    m_callback = nullptr;
    if (m_request == nullptr)
        return;
    // A request already in the thread pool cannot be cancelled: it completes later, finds no
    // resolver and releases itself.
    m_request->data = nullptr;
    uv_cancel(reinterpret_cast<uv_req_t*>(m_request));
    m_request = nullptr;
}

void UVHostResolver::finish(int status, const std::string& address)
{
    // Moved out first, because cancel() clears m_callback.
    Callback callback = std::move(m_callback);
    cancel();
    // The callback may destroy the resolver: nothing of it is touched afterwards.
    if (callback)
        callback(status, address);
}

void UVHostResolver::onResolved(uv_getaddrinfo_t* request, int status, addrinfo* result)
{
    auto* self = static_cast<UVHostResolver*>(request->data);
    std::string address;
    if (status == 0 && result != nullptr)
        address = addressText(result->ai_addr);
    if (result != nullptr)
        uv_freeaddrinfo(result);
    // The request is freed whether or not a resolver is left; the address text was copied out
    // before the result list was released.
    delete request;
    if (self == nullptr)
        return;
    // Cleared before finish, whose cancel() would otherwise write to the request just deleted.
    self->m_request = nullptr;
    // A success without a usable address becomes an error, so status 0 always comes with a
    // non-empty address.
    if (status == 0 && address.empty())
        status = UV_EAI_NONAME;
    if (status != 0)
        MSC_ERROR("getaddrinfo call error %s", uv_err_name(status));
    self->finish(status, address);
}

std::string UVHostResolver::addressText(const sockaddr* address)
{
    // Zero-filled, so a family that matches neither branch gives an empty string.
    char text[INET6_ADDRSTRLEN] = {0};
    if (address->sa_family == AF_INET)
        uv_ip4_name(reinterpret_cast<const sockaddr_in*>(address), text, sizeof text);
    else if (address->sa_family == AF_INET6)
        uv_ip6_name(reinterpret_cast<const sockaddr_in6*>(address), text, sizeof text);
    return text;
}
