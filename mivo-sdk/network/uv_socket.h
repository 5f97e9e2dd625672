#pragma once

// What every socket of the signalling stack (plain TCP, TLS) offers to the layer above it.
//
// Thread affinity: client thread only, but for sendNow; other threads reach a socket through the
// work queue.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <uv.h>

class SocketListener;

class UVSocket {
public:
    // Starts connecting to a numeric IPv4 or IPv6 address; 0 when started, else the libuv error.
    virtual int connect(const char* ip, int port) = 0;
    // Sends a copy of the bytes.
    virtual bool send(const char* data, unsigned long long len) = 0;
    // Sends a heap buffer (base allocated with new char[]); the TCP socket takes it over, the TLS
    // socket copies its bytes at once and leaves it to the caller.
    virtual bool send(uv_buf_t* buf) = 0;
    // Any thread: writes the bytes (one whole message) straight to the connection when nothing
    // else waits to be written, in order with every other write; false when it wrote nothing, and
    // the bytes must take the client thread's way (a socket that cannot do it always says false).
    virtual bool sendNow(const char*, size_t) { return false; }
    // Hands what a straight write left over to the loop, if anything.
    virtual void flushCarryOver() {}
    // Reports the close to the listener, stops reading, closes the handle.
    virtual void close() = 0;
    virtual void setConnectTimeout(int seconds) = 0;
    // Bytes handed to the socket and not yet written to the network.
    virtual size_t writeQueueSize() const = 0;
    // Called on the client thread whenever a completed write leaves nothing waiting.
    virtual void setDrainListener(std::function<void()> onDrained) = 0;
    // The layer above; not owned.
    virtual void setListener(SocketListener* listener) = 0;
    // Name kept from the interface: the destination port in network byte order, which the
    // WebSocket writes into its Origin header; not the connection's local port.
    virtual uint16_t getLocalPort() = 0;
    virtual ~UVSocket() = default;
};
