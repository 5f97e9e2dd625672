#pragma once

// The one way onto a plain TCP connection's outgoing byte stream, shared by the client thread,
// which hands its writes to libuv, and by a thread that writes one message straight to the socket
// while libuv has nothing of that socket's left to write. Every write, of either kind, is started
// under the gate's lock, so that bytes never interleave and go out in the order the writes were
// started. A straight write is refused (and the writer takes the client thread's way) while any
// write handed to libuv has not completed, so libuv's own writing never sees foreign bytes in
// between; bytes the kernel did not take at once stay in the gate until the client thread hands
// them to libuv, ahead of any later write.
//
// libuv leaves the descriptor to the application only for reading its number (uv_fileno); its
// handles are used on the loop's thread alone. A straight write uses the descriptor with send(2)
// and changes nothing about it.
//
// Thread affinity: open, close, the libuv hand-over and takeCarryOver on the client thread;
// writeNow on any thread.

#include <cstddef>
#include <mutex>
#include <string>

class SocketWriteGate {
public:
    // The connection is up: straight writes may use the descriptor from now on.
    void open(int fd);
    // The connection is closing: no straight write from now on, and unsent carry-over is dropped.
    void close();
    // The same, with the lock held (the stream broke while the client thread wrote).
    void closeLocked();

    // Writes the bytes straight to the socket when nothing else is on the way; true when they
    // belong to the stream now (all written, or the rest kept as carry-over), false when nothing
    // was written and the caller must hand them to the client thread.
    bool writeNow(const char* data, size_t len);

    // Under the gate's lock, the client thread starts its libuv writes: first the carry-over
    // (taken with takeCarryOverLocked), then its own.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }
    std::string takeCarryOverLocked();
    // A write handed to libuv (under the lock) and its completion (without it).
    void libuvWriteStartedLocked() { ++m_libuvWrites; }
    void libuvWriteEnded();

private:
    std::mutex m_mutex;
    int m_fd{-1};
    // Writes handed to libuv whose completion has not been reported yet.
    size_t m_libuvWrites{0};
    std::string m_carryOver;
};
