#pragma once

// The operations of a protoo client that the client thread's work queue runs: the "message",
// "written" and "connect" records name a ProtooChannel, and "close" closes the one a session holds.
//
// Thread affinity: every operation is called on the client thread.
//
// A record carries its object as an untyped pointer: post the ProtooChannel* itself (the typed
// posting helpers of ClientThread do), never a pointer to a class that derives from it.

#include <string>

class ProtooChannel {
public:
    // Sends one text on the connection.
    virtual void send(const std::string& text) = 0;
    // Another thread wrote a text straight to the connection: what has to follow on the client
    // thread (a request's time limit, say).
    virtual void sentNow() {}
    // Opens the connection to the address the client holds.
    virtual void connect() = 0;
    // Closes the connection and reports the close upward.
    virtual void close() = 0;

protected:
    ~ProtooChannel() = default;
};
