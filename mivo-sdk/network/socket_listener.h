#pragma once

// What every layer of the signalling stack offers to the layer below it: the TCP or TLS socket
// reports to the WebSocket, the WebSocket reports to the protoo client.
//
// Thread affinity: every operation is called on the client thread.

class SocketListener {
public:
    // The layer below is connected (TCP or TLS connected, WebSocket upgrade accepted); status 0.
    virtual void onConnect(int status) = 0;
    // Bytes (socket) or one complete text message (WebSocket); valid during the call only.
    virtual void onReceive(void* data, unsigned long long len) = 0;
    // The layer below was closed.
    virtual void onClose() = 0;
    // A failure: a negative libuv code, the status of a refused upgrade, or another code of the layer below.
    virtual void onError(int code) = 0;
    virtual ~SocketListener() = default;
};
