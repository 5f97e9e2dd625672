#include "network/ssl/tls_session_cache.h"

#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include <openssl/x509.h>

#include "network/ssl/tls_policy.h"

namespace {

struct Kept {
    std::string key;
    SSL_SESSION* session;
};

// One context's sessions, oldest first.
struct Sessions {
    std::mutex mutex;
    std::deque<Kept> kept;
};

std::string keyOf(const std::string& peer, int port)
{
    return peer + " " + std::to_string(port);
}

void freeKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<std::string*>(key);
}

void freeSessions(void*, void* data, CRYPTO_EX_DATA*, int, long, void*)
{
    auto* sessions = static_cast<Sessions*>(data);
    if (sessions == nullptr)
        return;
    for (Kept& kept : sessions->kept)
        SSL_SESSION_free(kept.session);
    delete sessions;
}

// The connection's key (a std::string it owns).
int keyIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKey);
    return index;
}

// The context's Sessions (owned by the context).
int sessionsIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSessions);
    return index;
}

Sessions* sessionsOf(SSL_CTX* ctx)
{
    const int index = sessionsIndex();
    return ctx != nullptr && index >= 0 ? static_cast<Sessions*>(SSL_CTX_get_ex_data(ctx, index)) : nullptr;
}

const std::string* keyOfConnection(const SSL* ssl)
{
    const int index = keyIndex();
    return index >= 0 ? static_cast<const std::string*>(SSL_get_ex_data(ssl, index)) : nullptr;
}

// Whether the session may still be offered: resumable, and younger than both our bound and the
// lifetime the server gave it.
bool usable(SSL_SESSION* session, time_t now)
{
    if (SSL_SESSION_is_resumable(session) != 1)
        return false;
    const long age = static_cast<long>(now - SSL_SESSION_get_time(session));
    const long bound = static_cast<long>(TlsPolicy::kSessionMaxAge.count());
    const long lifetime = SSL_SESSION_get_timeout(session);
    return age >= 0 && age < bound && age < lifetime;
}

// With the lock held: takes the newest session for key out (pick), or every session for key
// (not pick) into dropped; sessions of any key that can no longer be offered go to dropped too.
// The newest is the one most likely still known to the server (one whose keys changed declines
// the older ones). Returns the session taken, or null.
SSL_SESSION* takeLocked(Sessions& sessions, const std::string& key, bool pick, std::vector<SSL_SESSION*>& dropped)
{
    const time_t now = time(nullptr);
    for (auto it = sessions.kept.begin(); it != sessions.kept.end();) {
        if (!usable(it->session, now) || (!pick && it->key == key)) {
            dropped.push_back(it->session);
            it = sessions.kept.erase(it);
        } else {
            ++it;
        }
    }
    if (!pick)
        return nullptr;
    for (auto it = sessions.kept.rbegin(); it != sessions.kept.rend(); ++it) {
        if (it->key == key) {
            SSL_SESSION* taken = it->session;
            sessions.kept.erase(std::next(it).base());
            return taken;
        }
    }
    return nullptr;
}

void freeAll(const std::vector<SSL_SESSION*>& sessions)
{
    for (SSL_SESSION* session : sessions)
        SSL_SESSION_free(session);
}

// Only what a verified handshake with the connection's name was given is kept. A resumed
// connection carries its original verification (result and chain) in its session.
bool verified(SSL* ssl)
{
    return SSL_get_verify_result(ssl) == X509_V_OK && SSL_get0_peer_certificate(ssl) != nullptr;
}

int onNewSession(SSL* ssl, SSL_SESSION* session)
{
    Sessions* sessions = sessionsOf(SSL_get_SSL_CTX(ssl));
    const std::string* key = keyOfConnection(ssl);
    if (sessions == nullptr || key == nullptr || !verified(ssl) || SSL_SESSION_is_resumable(session) != 1)
        return 0;
    // A copy: the library marks the connection's current session not resumable when the
    // connection ends without a TLS shutdown, as ours do.
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (copy == nullptr)
        return 0;
    std::vector<SSL_SESSION*> dropped;
    {
        std::lock_guard<std::mutex> hold(sessions->mutex);
        while (!sessions->kept.empty() && sessions->kept.size() >= TlsPolicy::kSessionCacheSize) {
            dropped.push_back(sessions->kept.front().session);
            sessions->kept.pop_front();
        }
        sessions->kept.push_back({*key, copy});
    }
    freeAll(dropped);
    // Not taken: the connection keeps the reference it holds.
    return 0;
}

} // namespace

bool TlsSessionCache::install(SSL_CTX* ctx)
{
    const int index = sessionsIndex();
    if (index < 0 || keyIndex() < 0)
        return false;
    auto* sessions = new Sessions;
    if (SSL_CTX_set_ex_data(ctx, index, sessions) != 1) {
        delete sessions;
        return false;
    }
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ctx, onNewSession);
    return true;
}

void TlsSessionCache::offer(SSL* ssl, const std::string& peer, int port)
{
    Sessions* sessions = sessionsOf(SSL_get_SSL_CTX(ssl));
    if (sessions == nullptr)
        return;
    auto* key = new std::string(keyOf(peer, port));
    if (SSL_set_ex_data(ssl, keyIndex(), key) != 1) {
        delete key;
        return;
    }
    std::vector<SSL_SESSION*> dropped;
    SSL_SESSION* session = nullptr;
    {
        std::lock_guard<std::mutex> hold(sessions->mutex);
        session = takeLocked(*sessions, *key, true, dropped);
    }
    freeAll(dropped);
    if (session == nullptr)
        return;
    // SSL_set_session takes a reference of its own; on failure the handshake is a full one.
    (void)SSL_set_session(ssl, session);
    SSL_SESSION_free(session);
}

void TlsSessionCache::forget(SSL* ssl)
{
    Sessions* sessions = sessionsOf(SSL_get_SSL_CTX(ssl));
    const std::string* key = keyOfConnection(ssl);
    if (sessions == nullptr || key == nullptr)
        return;
    std::vector<SSL_SESSION*> dropped;
    {
        std::lock_guard<std::mutex> hold(sessions->mutex);
        takeLocked(*sessions, *key, false, dropped);
    }
    freeAll(dropped);
}

size_t TlsSessionCache::held(SSL_CTX* ctx, const std::string& peer, int port)
{
    Sessions* sessions = sessionsOf(ctx);
    if (sessions == nullptr)
        return 0;
    const std::string key = keyOf(peer, port);
    std::lock_guard<std::mutex> hold(sessions->mutex);
    size_t count = 0;
    for (const Kept& kept : sessions->kept)
        count += kept.key == key ? 1 : 0;
    return count;
}
