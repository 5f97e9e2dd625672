// Builds one client SSL_CTX on first demand and hands out counted references to it. The mutex is
// held across the whole build, and the context is stored after the floor, verification, trust
// store and session cache are set, so a half-configured one is not handed out.
#define MSC_CLASS "uv_ssl_socket"

#include "network/ssl/shared_tls_context.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <mediasoupclient/Logger.hpp>

#include "network/ssl/evt_tls.h"
#include "network/ssl/tls_policy.h"
#include "network/ssl/tls_session_cache.h"

namespace {

std::mutex g_contextMutex;
// Kept for the life of the process (one reference of its own).
SSL_CTX* g_context = nullptr;

} // namespace

SSL_CTX* SharedTlsContext::acquire()
{
    std::lock_guard<std::mutex> hold(g_contextMutex);
    if (g_context == nullptr)
        g_context = build();
    // After a successful first call the count is two: the build's own reference, kept by
    // g_context, and the caller's. A caller's SSL_CTX_free therefore leaves the shared context
    // alive.
    if (g_context == nullptr || SSL_CTX_up_ref(g_context) != 1)
        return nullptr;
    return g_context;
}

SSL_CTX* SharedTlsContext::build()
{
    evt_ctx_t made{};
    if (evt_ctx_init_ex(&made, nullptr, nullptr) != 0)
        return nullptr;
    if (!TlsPolicy::applyFloor(made.ctx)) {
        SSL_CTX_free(made.ctx);
        return nullptr;
    }
    // evt_ctx_init_ex leaves verification off: every connection verifies its server.
    SSL_CTX_set_verify(made.ctx, SSL_VERIFY_PEER, nullptr);
    // A failed load is logged but not fatal: verification stays on, so servers whose chain reaches
    // no loaded root are refused.
    if (SSL_CTX_set_default_verify_paths(made.ctx) != 1)
        MSC_WARN("default trust store not loaded");
    const char* resumption = std::getenv(TlsPolicy::kResumptionSwitch);
    if (resumption != nullptr && std::strcmp(resumption, "off") == 0)
        MSC_DEBUG("TLS session resumption off");
    else if (!TlsSessionCache::install(made.ctx))
        MSC_WARN("TLS sessions not kept for resumption");
    return made.ctx;
}
