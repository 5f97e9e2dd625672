#pragma once

// Resolves the server's host name on the client thread's loop without blocking it: libuv runs the
// system resolver on its thread pool and reports back on the loop. A resolution that takes longer
// than its time limit is given up with UV_ETIMEDOUT.
//
// Thread affinity: client thread only (construction, every operation, destruction and the
// callback).
//
// Lifetime: the resolver may be destroyed at any time, also from its own callback; a request
// still running in the thread pool then only releases its memory when it completes.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <uv.h>

class MivoTimer;

class UVHostResolver {
public:
    // status 0 and the numeric address text of the first result, or a negative libuv code.
    using Callback = std::function<void(int status, const std::string& address)>;

    explicit UVHostResolver(uv_loop_t* loop);
    ~UVHostResolver();
    UVHostResolver(const UVHostResolver&) = delete;
    UVHostResolver& operator=(const UVHostResolver&) = delete;

    // Starts one resolution; the callback runs once, on the loop, unless cancel() or the
    // destructor comes first. A limit of 0 means none. Returns false (and nothing runs) when it
    // could not be started, with the libuv code in *error.
    bool resolve(const std::string& host, std::chrono::milliseconds limit, Callback callback,
                 int* error = nullptr);
    // Gives up the resolution running now; its callback does not run.
    void cancel();
    bool isResolving() const { return m_request != nullptr; }

    // The numeric text of an address (IPv4 or IPv6); empty for another family.
    static std::string addressText(const sockaddr* address);

private:
    static void onResolved(uv_getaddrinfo_t* request, int status, addrinfo* result);
    void finish(int status, const std::string& address);

    uv_loop_t* m_loop;
    uv_getaddrinfo_t* m_request{nullptr};
    std::unique_ptr<MivoTimer> m_timer;
    Callback m_callback;
};
