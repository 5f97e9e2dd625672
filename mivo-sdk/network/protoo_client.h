#pragma once

// The protoo client: one WebSocket to the room server, requests matched to their responses by
// id with exactly one request on the wire at a time (the others wait in a queue), blocking
// requests, notifications both ways, and the connection's events as four callbacks.
//
// Thread affinity: `request`, `requestSync` (never on the client thread) and `notify` on any
// thread; everything that touches the WebSocket (`connect`, `send`, `sendRawData`, `close`, the
// listener slots, the callbacks) on the client thread. Other threads hand their texts to the
// client thread through the session's work queue. The lock guards the connected flag's changes,
// the queue, the pending callbacks and the in-flight flag; no callback runs under it.

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <uv.h>

#include "common/protoo_channel.h"
#include "network/model/protoo_msg.h"
#include "network/socket_listener.h"

class UVWebsocket;

// The client thread's work queue runs its "message", "connect" and "close" records through
// ProtooChannel.
class ProtooClient : public SocketListener, public ProtooChannel {
public:
    explicit ProtooClient(uv_loop_t* loop);
    ~ProtooClient() override;
    ProtooClient(const ProtooClient&) = delete;
    ProtooClient& operator=(const ProtooClient&) = delete;

    void setUrl(const std::string& url);
    // Opens a new WebSocket to the URL (a previous one is closed and released first).
    void connect() override;
    void connect(const std::string& url);

    // Queues the request; the callback gets its response. When the client is not connected, or
    // the connection closes first, the callback is destroyed without being called.
    void request(ProtooMsg& msg, std::function<void(ProtooMsg&)> callback);
    // Waits for the response: its data as compact text, or std::runtime_error with the reason of
    // a failed response, or when the request can no longer be answered.
    std::string requestSync(ProtooMsg& msg);
    // Sends a notification while connected; dropped otherwise.
    void notify(std::string method, nlohmann::json data);

    // One text (binary) message on the WebSocket; client thread.
    void send(const std::string& text) override;
    void sendRawData(char* data, unsigned long len);
    // Closes the WebSocket; the close is reported (onClose) before this returns, on every call.
    void close() override;
    bool isConnected() const { return m_connected.load(); }

    void onConnect(std::function<void(int)> callback);
    void onClose(std::function<void()> callback);
    void onError(std::function<void(int)> callback);
    void onNotification(std::function<void(ProtooMsg&)> callback);

    // SocketListener: the WebSocket's reports.
    void onConnect(int status) override;
    void onReceive(void* data, unsigned long long len) override;
    void onClose() override;
    void onError(int code) override;

private:
    void releaseWebsocket();
    void handleResponse(ProtooMsg& response);

    uv_loop_t* m_loop;
    UVWebsocket* m_websocket{nullptr};
    std::string m_url;
    std::atomic<bool> m_connected{false};
    std::recursive_mutex m_lock;
    std::function<void(int)> m_onConnect;
    std::function<void()> m_onClose;
    std::function<void(int)> m_onError;
    std::function<void(ProtooMsg&)> m_onNotification;
    std::map<int, std::function<void(ProtooMsg&)>> m_pending;
    std::list<ProtooMsg> m_queue;
    bool m_inFlight{false};
    // The thread that connected: the client thread, on which a blocking request would never end.
    std::atomic<std::thread::id> m_clientThread{};
};
