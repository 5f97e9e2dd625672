/*
 * Runs TLS sessions over memory instead of a socket: each SSL object sits on one end of a BIO
 * pair, and this code moves network bytes through the other. Received bytes enter through
 * evt_tls_feed_data, which advances the handshake or decrypts and calls read_cb; plaintext enters
 * through evt_tls_write, and the resulting ciphertext leaves through the writer callback. Sessions
 * hang in a doubly linked list off their context, so that evt_ctx_free can close those still
 * linked. Callbacks run inside these calls, on the calling thread.
 */
#include "network/ssl/evt_tls.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/err.h>

namespace {

constexpr int kReadChunk = 16384;

bool isWaiting(int error)
{
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

// New sessions go in at the head. Among linked sessions only the head has a null prev, which
// evt_tls_detach relies on to know when to move ctx->connections.
void link(evt_ctx_t* ctx, evt_tls_t* tls)
{
    tls->ctx = ctx;
    tls->prev = nullptr;
    tls->next = ctx->connections;
    if (ctx->connections != nullptr)
        ctx->connections->prev = tls;
    ctx->connections = tls;
}

// Takes everything pending in the network end of the pair and hands it to the writer.
int sendPending(evt_tls_t* tls)
{
    size_t pending = BIO_ctrl_pending(tls->app_bio);
    if (pending == 0)
        return 0;
    std::vector<char> bytes(pending);
    int taken = BIO_read(tls->app_bio, bytes.data(), static_cast<int>(pending));
    assert(taken == static_cast<int>(pending));
    assert(tls->writer != nullptr);
    // The buffer dies on return, so the writer must send or copy the bytes before it returns. Its
    // result is passed on, and evt_tls_write retries a full pair only when it is positive.
    return tls->writer(tls, bytes.data(), taken);
}

// The peer ended the session: answer its close notification and report the shutdown.
void peerClose(evt_tls_t* tls)
{
    if (tls->shut_down)
        return;
    // Set before any callback runs, so that a nested call returns at the check above and
    // evt_tls_write refuses new data.
    tls->shut_down = 1;
    ERR_clear_error();
    int result = SSL_shutdown(tls->ssl);
    sendPending(tls);
    if (result == 1 && tls->close_cb != nullptr)
        tls->close_cb(tls, result);
    std::printf("evt__tls__op end2 \n");
    std::fflush(stdout);
}

// Reports a broken session as a read_cb call with a null buffer and length -1, so a reader must
// check the length before touching the data.
void fail(evt_tls_t* tls)
{
    tls->failed = 1;
    if (tls->read_cb != nullptr)
        tls->read_cb(tls, nullptr, -1);
}

// Hands out every decrypted byte the session holds, at most kReadChunk per call.
void readOperation(evt_tls_t* tls)
{
    std::vector<char> buffer(kReadChunk);
    while (!tls->failed && !tls->shut_down) {
        // SSL_get_error also looks at the thread's error queue; an entry left by an earlier call
        // could make a plain wait for more data look like a failure.
        ERR_clear_error();
        int result = SSL_read(tls->ssl, buffer.data(), kReadChunk);
        if (result > 0) {
            if (tls->read_cb != nullptr)
                tls->read_cb(tls, buffer.data(), result);
            continue;
        }
        int error = SSL_get_error(tls->ssl, result);
        // Reading may have produced output of its own (alerts, key updates).
        sendPending(tls);
        if (isWaiting(error))
            return;
        if (error == SSL_ERROR_ZERO_RETURN)
            peerClose(tls);
        else
            fail(tls);
        return;
    }
}

void handshakeStep(evt_tls_t* tls)
{
    ERR_clear_error();
    int result = SSL_do_handshake(tls->ssl);
    // The error is read before sendPending, whose BIO calls and writer could disturb the state it
    // is derived from. Output then goes out before hshake_cb runs, so the peer gets the last
    // handshake bytes, or the alert, first.
    int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(tls->ssl, result);
    sendPending(tls);
    if (result == 1) {
        // The callback may call evt_tls_close, since readOperation then finds shut_down set, but
        // it must not free tls, which is used again below.
        tls->hshake_cb(tls, 1);
        // Data may have arrived together with the end of the handshake.
        readOperation(tls);
        return;
    }
    if (isWaiting(error))
        return;
    tls->failed = 1;
    tls->hshake_cb(tls, 0);
}

} // namespace

int evt_ctx_init(evt_ctx_t* ctx)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->ctx = SSL_CTX_new(TLS_client_method());
    if (ctx->ctx == nullptr)
        return -1;
    SSL_CTX_set_options(ctx->ctx, 0);
    // Partial writes let SSL_write return after one record, so evt_tls_write can empty the pair
    // between records.
    SSL_CTX_set_mode(ctx->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return 0;
}

int evt_ctx_init_ex(evt_ctx_t* ctx, const char* crtf, const char* key)
{
    if (evt_ctx_init(ctx) != 0)
        return -1;
    SSL_CTX_set_verify(ctx->ctx, SSL_VERIFY_NONE, nullptr);
    if (crtf == nullptr)
        return 0;
    return evt_ctx_set_crt_key(ctx, crtf, key) == 1 ? 0 : -1;
}

// Takes no reference of its own, while evt_ctx_free drops one, so the caller must hand over a
// reference with the pointer.
int evt_ctx_init_shared(evt_ctx_t* ctx, SSL_CTX* shared)
{
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->ctx = shared;
    return shared != nullptr ? 0 : -1;
}

// Returns 1 on success and OpenSSL's own result otherwise, unlike the init functions, which return
// 0 or -1. Without a key only cert_set is set.
int evt_ctx_set_crt_key(evt_ctx_t* ctx, const char* crtf, const char* key)
{
    SSL_CTX_set_verify(ctx->ctx, SSL_VERIFY_NONE, nullptr);
    int result = SSL_CTX_use_certificate_chain_file(ctx->ctx, crtf);
    if (result != 1)
        return result;
    ctx->cert_set = 1;
    if (key == nullptr)
        return 1;
    result = SSL_CTX_use_PrivateKey_file(ctx->ctx, key, SSL_FILETYPE_PEM);
    if (result != 1)
        return result;
    result = SSL_CTX_check_private_key(ctx->ctx);
    if (result != 1)
        return result;
    ctx->key_set = 1;
    return 1;
}

void evt_ctx_set_nio(evt_ctx_t* ctx, net_rdr reader, net_wrtr writer)
{
    assert(writer != nullptr);
    ctx->reader = reader;
    ctx->writer = writer;
}

void evt_ctx_set_writer(evt_ctx_t* ctx, net_wrtr writer)
{
    ctx->writer = writer;
}

void evt_ctx_set_reader(evt_ctx_t* ctx, net_rdr reader)
{
    ctx->reader = reader;
}

int evt_ctx_is_crtf_set(const evt_ctx_t* ctx)
{
    return ctx->cert_set;
}

int evt_ctx_is_key_set(const evt_ctx_t* ctx)
{
    return ctx->key_set;
}

SSL_CTX* evt_get_SSL_CTX(const evt_ctx_t* ctx)
{
    return ctx->ctx;
}

void evt_ctx_free(evt_ctx_t* ctx)
{
    // Detaching first advances the list head, which ends the loop, and lets close_cb free the
    // session. Sessions are not freed here: each still needs evt_tls_free.
    while (ctx->connections != nullptr) {
        evt_tls_t* tls = ctx->connections;
        evt_tls_detach(tls);
        ERR_clear_error();
        int result = SSL_shutdown(tls->ssl);
        sendPending(tls);
        if (tls->close_cb != nullptr)
            tls->close_cb(tls, result);
    }
    SSL_CTX_free(ctx->ctx);
    ctx->ctx = nullptr;
}

evt_tls_t* evt_ctx_get_tls(evt_ctx_t* ctx)
{
    assert(ctx != nullptr && ctx->ctx != nullptr);
    auto* tls = new evt_tls_t;
    std::memset(tls, 0, sizeof(*tls));
    tls->ssl = SSL_new(ctx->ctx);
    if (tls->ssl == nullptr) {
        delete tls;
        return nullptr;
    }
    // Size 0 selects OpenSSL's default buffer size. SSL_set_bio below gives ssl_bio to the
    // session, while app_bio stays ours to free.
    if (BIO_new_bio_pair(&tls->ssl_bio, 0, &tls->app_bio, 0) != 1) {
        SSL_free(tls->ssl);
        delete tls;
        return nullptr;
    }
    SSL_set_bio(tls->ssl, tls->ssl_bio, tls->ssl_bio);
    link(ctx, tls);
    // Copied at creation: changing the context's writer later does not reach existing sessions.
    tls->writer = ctx->writer;
    tls->reader = ctx->reader;
    return tls;
}

void evt_tls_set_writer(evt_tls_t* tls, net_wrtr writer)
{
    tls->writer = writer;
}

void evt_tls_set_reader(evt_tls_t* tls, net_rdr reader)
{
    tls->reader = reader;
}

SSL* evt_get_ssl(const evt_tls_t* tls)
{
    return tls->ssl;
}

evt_endpt_t evt_tls_get_role(const evt_tls_t* tls)
{
    return SSL_is_server(tls->ssl) ? ENDPT_IS_SERVER : ENDPT_IS_CLIENT;
}

void evt_tls_set_role(evt_tls_t* tls, evt_endpt_t role)
{
    if (role == ENDPT_IS_SERVER)
        SSL_set_accept_state(tls->ssl);
    else
        SSL_set_connect_state(tls->ssl);
}

// Sends the first handshake bytes at once, so the writer must be set before. The return value is 0
// even on failure; the outcome comes through cb, possibly before this returns.
int evt_tls_connect(evt_tls_t* tls, evt_handshake_cb cb)
{
    assert(tls != nullptr && cb != nullptr);
    tls->hshake_cb = cb;
    evt_tls_set_role(tls, ENDPT_IS_CLIENT);
    handshakeStep(tls);
    return 0;
}

// Only prepares the session: the server's handshake starts with the first bytes given to
// evt_tls_feed_data.
int evt_tls_accept(evt_tls_t* tls, evt_handshake_cb cb)
{
    assert(tls != nullptr && cb != nullptr);
    evt_tls_set_role(tls, ENDPT_IS_SERVER);
    tls->hshake_cb = cb;
    return 0;
}

int evt_tls_feed_data(evt_tls_t* tls, void* data, int len)
{
    assert(tls != nullptr && data != nullptr && len > 0);
    auto* bytes = static_cast<char*>(data);
    int offset = 0;
    // The pair may take only part of the input: with room for 17408 bytes, 20000 go in as 17408
    // and, once the session has drained them, 2592. A failed or closed session ends the loop and
    // still returns 0, as the callbacks report it.
    while (offset < len && !tls->failed && !tls->shut_down) {
        int written = BIO_write(tls->app_bio, bytes + offset, len - offset);
        if (written <= 0)
            return -1;
        offset += written;
        if (SSL_is_init_finished(tls->ssl))
            readOperation(tls);
        else
            handshakeStep(tls);
    }
    return 0;
}

int evt_tls_is_handshake_over(const evt_tls_t* tls)
{
    return SSL_is_init_finished(tls->ssl);
}

int evt_tls_read(evt_tls_t* tls, evt_read_cb cb)
{
    tls->read_cb = cb;
    return 0;
}

int evt_tls_write(evt_tls_t* tls, void* data, int len, evt_write_cb cb)
{
    assert(tls != nullptr && len > 0);
    tls->write_cb = cb;
    if (tls->failed || tls->shut_down)
        return -1;
    auto* bytes = static_cast<const char*>(data);
    int written = 0;
    while (written < len) {
        ERR_clear_error();
        int result = SSL_write(tls->ssl, bytes + written, len - written);
        if (result > 0) {
            // With records of 16384 bytes, a write of 40000 advances by 16384, 16384 and 7232.
            written += result;
            sendPending(tls);
            continue;
        }
        int error = SSL_get_error(tls->ssl, result);
        // The pair is full: move its bytes out to the network and try again.
        if (isWaiting(error) && sendPending(tls) > 0)
            continue;
        if (error == SSL_ERROR_ZERO_RETURN)
            peerClose(tls);
        return result < 0 ? result : -1;
    }
    if (tls->write_cb != nullptr)
        tls->write_cb(tls, written);
    return written;
}

// Reports through cb before returning. A result of 0 means that our close notification was
// produced but the peer's has not been seen; 1 means both have passed.
int evt_tls_close(evt_tls_t* tls, evt_close_cb cb)
{
    tls->close_cb = cb;
    tls->shut_down = 1;
    ERR_clear_error();
    int result = SSL_shutdown(tls->ssl);
    sendPending(tls);
    if (tls->close_cb != nullptr)
        tls->close_cb(tls, result);
    return result;
}

void evt_tls_detach(evt_tls_t* tls)
{
    evt_ctx_t* ctx = tls->ctx;
    if (ctx == nullptr)
        return;
    if (tls->prev != nullptr)
        tls->prev->next = tls->next;
    else
        ctx->connections = tls->next;
    if (tls->next != nullptr)
        tls->next->prev = tls->prev;
    tls->prev = tls->next = nullptr;
    tls->ctx = nullptr;
}

void evt_tls_free(evt_tls_t* tls)
{
    if (tls == nullptr)
        return;
    // Does nothing if evt_ctx_free has already unlinked the session.
    evt_tls_detach(tls);
    BIO_free(tls->app_bio);
    SSL_free(tls->ssl); // frees the session's end of the pair with it
    delete tls;
}

int evt_is_tls_stream(const char* bytes, ssize_t len)
{
    // The length check keeps the highest index read below, 9, inside the buffer.
    if (bytes == nullptr || len < 11)
        return 0;
    auto byte = [bytes](int i) { return static_cast<unsigned char>(bytes[i]); };
    if ((byte(0) & 0x80) != 0 && byte(2) == 1)
        return 1;
    if (byte(0) == 22 && byte(1) == 3 && byte(5) == 1 &&
        ((byte(3) == 0 && static_cast<signed char>(bytes[4]) < 5) || byte(9) == 3))
        return 1;
    return 0;
}
