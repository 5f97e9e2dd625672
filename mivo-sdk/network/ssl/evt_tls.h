#pragma once

// A TLS engine over OpenSSL that never touches the network. Each connection owns a TLS session
// joined to a memory BIO pair: received bytes are fed into the pair, and whatever the session wants
// to send is taken out of it and handed to the connection's writer callback.
//
// Thread affinity: a context and its connections are used on one thread (the client thread).
// Nothing here changes OpenSSL's process-wide state after its initialisation.

#include <sys/types.h>

#include <openssl/ssl.h>

typedef struct evt_tls_s evt_tls_t;
typedef struct evt_ctx_s evt_ctx_t;

typedef enum evt_endpt_t {
    ENDPT_IS_CLIENT = 0,
    ENDPT_IS_SERVER = 1,
} evt_endpt_t;

// Network writer: takes bytes the session wants to send; returns the number taken, 0 when the
// network cannot take them now, or a negative value on failure.
typedef int (*net_wrtr)(evt_tls_t* tls, void* bytes, int len);
typedef int (*net_rdr)(evt_tls_t* tls, void* bytes, int len);
// Handshake result: 1 success, 0 failure.
typedef void (*evt_handshake_cb)(evt_tls_t* tls, int status);
// Decrypted bytes (len > 0), or a negative value when the session failed.
typedef void (*evt_read_cb)(evt_tls_t* tls, char* bytes, int len);
// Bytes the session took for sending.
typedef void (*evt_write_cb)(evt_tls_t* tls, int status);
// The session was shut down; status is the result of SSL_shutdown.
typedef void (*evt_close_cb)(evt_tls_t* tls, int status);

struct evt_ctx_s {
    SSL_CTX* ctx;
    int cert_set;
    int key_set;
    // Connections made from this context (doubly linked through their own links).
    evt_tls_t* connections;
    net_wrtr writer;
    net_rdr reader;
};

struct evt_tls_s {
    void* data;
    // The pair end the engine writes received bytes into and takes output from.
    BIO* app_bio;
    SSL* ssl;
    net_wrtr writer;
    net_rdr reader;
    evt_handshake_cb hshake_cb;
    evt_read_cb read_cb;
    evt_write_cb write_cb;
    evt_close_cb close_cb;
    evt_ctx_t* ctx;
    evt_tls_t* prev;
    evt_tls_t* next;
    // The pair end given to the TLS session.
    BIO* ssl_bio;
    // The session failed (handshake or later) or was shut down: further input is ignored.
    int failed;
    int shut_down;
};

int evt_ctx_init(evt_ctx_t* ctx);
// As evt_ctx_init, with peer verification off; then loads the certificate and key when given.
int evt_ctx_init_ex(evt_ctx_t* ctx, const char* crtf, const char* key);
// A context record over a library context made elsewhere (shared by several records); the record
// takes over the caller's reference, which evt_ctx_free releases. 0, or -1 for a null context.
int evt_ctx_init_shared(evt_ctx_t* ctx, SSL_CTX* shared);
int evt_ctx_set_crt_key(evt_ctx_t* ctx, const char* crtf, const char* key);
void evt_ctx_set_nio(evt_ctx_t* ctx, net_rdr reader, net_wrtr writer);
void evt_ctx_set_writer(evt_ctx_t* ctx, net_wrtr writer);
void evt_ctx_set_reader(evt_ctx_t* ctx, net_rdr reader);
int evt_ctx_is_crtf_set(const evt_ctx_t* ctx);
int evt_ctx_is_key_set(const evt_ctx_t* ctx);
SSL_CTX* evt_get_SSL_CTX(const evt_ctx_t* ctx);
// Shuts down and reports every connection still made from the context, then frees the context.
// OpenSSL's process-wide state is left alone: other users in the process share it.
void evt_ctx_free(evt_ctx_t* ctx);

// A new connection of the context; null when it could not be made.
evt_tls_t* evt_ctx_get_tls(evt_ctx_t* ctx);
void evt_tls_set_writer(evt_tls_t* tls, net_wrtr writer);
void evt_tls_set_reader(evt_tls_t* tls, net_rdr reader);
SSL* evt_get_ssl(const evt_tls_t* tls);
evt_endpt_t evt_tls_get_role(const evt_tls_t* tls);
void evt_tls_set_role(evt_tls_t* tls, evt_endpt_t role);

int evt_tls_connect(evt_tls_t* tls, evt_handshake_cb cb);
int evt_tls_accept(evt_tls_t* tls, evt_handshake_cb cb);
// Received bytes in: they drive the handshake, then come out decrypted through the read callback.
// Returns 0, or -1 when the engine could not take them.
int evt_tls_feed_data(evt_tls_t* tls, void* data, int len);
int evt_tls_is_handshake_over(const evt_tls_t* tls);
int evt_tls_read(evt_tls_t* tls, evt_read_cb cb);
// Encrypts all len bytes and sends them out; returns len, or a value of 0 or below when the session
// did not take them.
int evt_tls_write(evt_tls_t* tls, void* data, int len, evt_write_cb cb);
int evt_tls_close(evt_tls_t* tls, evt_close_cb cb);
// Removes the connection from its context's list; it keeps working on its own (its session holds
// a reference to the library context), so the context may go first.
void evt_tls_detach(evt_tls_t* tls);
void evt_tls_free(evt_tls_t* tls);

// Whether the bytes begin like a TLS (or SSL 2) client hello.
int evt_is_tls_stream(const char* bytes, ssize_t len);
