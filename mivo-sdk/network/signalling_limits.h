#pragma once

// The time limits and bounds of one signalling connection, in one place: how long each stage of
// opening it may take, how long a request waits for its response, how long the threads of a
// request stay awake for it, how the link is kept alive, how many redirects a join follows, how
// much outgoing data may wait to be written and how long one message may be. The defaults are what a deployment uses; tests
// shorten them.
//
// Thread affinity: a plain value, copied into each connection before it opens.

#include <chrono>
#include <cstddef>
#include <cstdint>

struct SignallingLimits {
    using Duration = std::chrono::milliseconds;

    // Name resolution of the server's host.
    Duration resolveTimeout{std::chrono::seconds(10)};
    // From the start of the TCP connect to the connection.
    Duration connectTimeout{std::chrono::seconds(10)};
    // From the TCP connection to the end of the TLS handshake (wss only).
    Duration tlsHandshakeTimeout{std::chrono::seconds(10)};
    // From the sent upgrade request to the server's complete answer.
    Duration upgradeTimeout{std::chrono::seconds(10)};
    // From a request going on the wire to its response; the request then fails as if its
    // connection had closed, and the next queued request goes out.
    Duration requestTimeout{std::chrono::seconds(15)};
    // After a request goes on the wire and after its response comes, the client thread keeps
    // polling instead of sleeping for this long, and a blocking caller spins this long before it
    // sleeps: a loopback answer comes sooner than a sleeping thread wakes. 0 turns it off.
    std::chrono::microseconds busyPollWindow{200};
    // Both spin only while at least this many of the machine's cores were idle lately (one for
    // the client thread, one for the blocking caller): on a machine whose cores are all taken a
    // spinning thread keeps them from the threads it waits for, and loses its turn to them. A
    // blocking caller also spins only while at least half of the latest replies came within the
    // window (ReplySpinPolicy).
    double busyPollIdleCores{2.0};
    // A request made on another thread than the client thread, while nothing else waits to be
    // written on a plain (ws) connection, is written by the calling thread itself instead of
    // waking the client thread for it; its time limit still starts on the client thread. false:
    // every text goes through the client thread.
    bool callerWritesRequests{true};
    // With nothing heard from the server for this long, a ping goes out ...
    Duration pingInterval{std::chrono::seconds(10)};
    // ... and with still nothing heard this long after it, the connection is closed: a half-open
    // link is found within pingInterval + pongTimeout.
    Duration pongTimeout{std::chrono::seconds(10)};
    // Bytes handed to the socket and not yet written; a message that starts past this closes the
    // connection (a message once started goes out whole).
    size_t maxQueuedBytes{4u * 1024 * 1024};
    // The longest message: a longer one from the server is skipped unread, a longer one to send is
    // refused (no peer would read it). The room server relays nothing longer either.
    uint64_t maxMessageSize{16ull * 1024 * 1024};
    // Redirects one join follows before it fails.
    int maxRedirects{5};
};
