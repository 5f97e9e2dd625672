#pragma once

// The protoo client: one WebSocket to the room server, requests matched to their responses by
// id with exactly one request on the wire at a time (the others wait in a queue), blocking
// requests, notifications both ways, and the connection's events as four callbacks.
//
// Thread affinity: `request`, `requestSync` (never on the client thread) and `notify` on any
// thread; everything that touches the WebSocket (`connect`, `send`, `sendRawData`, `close`, the
// listener slots, the callbacks) on the client thread. Other threads hand their texts to the
// client thread through its work queue (common/client_thread.h); a request made on the client
// thread while nothing waits in that queue goes on the wire at once; so does one made on another
// thread while nothing waits in that queue nor in the socket (SignallingLimits::callerWritesRequests):
// the calling thread writes it itself under the socket's write lock, and only its time limit is
// left to the client thread. Around each request the loop
// stays awake for a short window (SignallingLimits::busyPollWindow), and a blocking caller spins as long
// before it sleeps while replies come that quickly (ReplySpinPolicy), so that a quick answer does
// not wait for sleeping threads to wake; neither spins unless cores are idle, so that a busy
// machine or a slow server costs no spinning. The lock guards the connected flag's changes, the queue, the pending
// callbacks and the in-flight flag; no callback runs under it.
//
// Every request has a time limit from the moment it goes on the wire: past it, it fails as if its
// connection had closed (its callback is destroyed uncalled, which releases a blocking waiter),
// its time-out callback runs, and the next queued request goes out. A late response to it is
// dropped and does not move the queue; so is a response that answers no request on the wire (it
// has no id, or another one).

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <uv.h>

#include "common/protoo_channel.h"
#include "network/model/protoo_msg.h"
#include "network/reply_spin_policy.h"
#include "network/signalling_limits.h"
#include "network/socket_listener.h"

class LoopBusyPoll;
class LoopTimer;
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
    // The time limits and bounds of the connections this client opens; before connect.
    void setLimits(const SignallingLimits& limits) { m_limits = limits; }
    // Opens a new WebSocket to the URL (a previous one is closed and released first).
    void connect() override;
    void connect(const std::string& url);

    // Queues the request; the callback gets its response. When the client is not connected, or
    // the connection closes first, the callback is destroyed without being called.
    // onTimedOut, when given, runs on the client thread if the request's time limit passes first.
    void request(ProtooMsg& msg, std::function<void(ProtooMsg&)> callback,
                 std::function<void()> onTimedOut = nullptr);
    // Waits for the response: its data as compact text, or std::runtime_error with the reason of
    // a failed response, or when the request can no longer be answered.
    std::string requestSync(ProtooMsg& msg);
    // Sends a notification while connected; dropped otherwise.
    void notify(std::string method, nlohmann::json data);

    // One text (binary) message on the WebSocket; client thread.
    void send(const std::string& text) override;
    // A request text was written from another thread: its time limit starts; client thread.
    void sentNow() override;
    // No caller; kept for the interface.
    void sendRawData(char* data, unsigned long len);
    // Closes the WebSocket; the close is reported (onClose) before this returns, on every call.
    void close() override;
    bool isConnected() const { return m_connected.load(); }

    // The session's four callbacks: stored (replaced) before connect, or on the client thread.
    void setConnectCallback(std::function<void(int)> callback);
    void setCloseCallback(std::function<void()> callback);
    void setErrorCallback(std::function<void(int)> callback);
    void setNotificationCallback(std::function<void(ProtooMsg&)> callback);
    // No caller; names kept from the interface: the same setters, overloading the slots below.
    void onConnect(std::function<void(int)> callback) { setConnectCallback(std::move(callback)); }
    void onClose(std::function<void()> callback) { setCloseCallback(std::move(callback)); }
    void onError(std::function<void(int)> callback) { setErrorCallback(std::move(callback)); }
    void onNotification(std::function<void(ProtooMsg&)> callback) { setNotificationCallback(std::move(callback)); }

    // SocketListener: the WebSocket's reports.
    void onConnect(int status) override;
    void onReceive(void* data, unsigned long long len) override;
    void onClose() override;
    void onError(int code) override;

private:
    struct Pending {
        std::function<void(ProtooMsg&)> onResponse;
        std::function<void()> onTimedOut;
    };
    // A request not yet answered: its text is kept only until it goes on the wire.
    struct QueuedRequest {
        int id;
        std::string method;
        std::string text;
    };

    void releaseWebsocket();
    // With the lock held, off the client thread: writes the request text straight to the
    // connection when nothing waits before it; false when it must go through the work queue.
    bool writeNowLocked(const std::string& text);
    // A response answers the request on the wire, or it is dropped (a stray response, with no id
    // or with another request's id, moves neither the queue nor the time limit).
    void handleResponse(ProtooMsg& response);
    bool answersRequestInFlightLocked(const ProtooMsg& response) const;
    // With the lock held: the request text to put on the wire now that the front was answered
    // or given up, or empty when the queue is empty.
    std::string advanceQueueLocked();
    // Client thread: sends the next request (if any) and starts its time limit.
    void sendNext(const std::string& text);
    void startRequestTimer();
    void keepLoopAwake();
    // Whether busy-waiting can take a core that would otherwise be idle (any thread).
    bool spinPays() const;
    void onRequestTimedOut();
    bool timedOutBefore(int id) const;

    uv_loop_t* m_loop;
    UVWebsocket* m_websocket{nullptr};
    std::string m_url;
    std::atomic<bool> m_connected{false};
    std::recursive_mutex m_lock;
    std::function<void(int)> m_onConnect;
    std::function<void()> m_onClose;
    std::function<void(int)> m_onError;
    std::function<void(ProtooMsg&)> m_onNotification;
    std::map<int, Pending> m_pending;
    std::list<QueuedRequest> m_queue;
    bool m_inFlight{false};
    SignallingLimits m_limits;
    // The time limit of the request on the wire (client thread); made when first needed, released
    // when the connection closes.
    std::unique_ptr<LoopTimer> m_requestTimer;
    // Keeps the loop awake around each request (client thread); made when first needed, released
    // when the connection closes.
    std::unique_ptr<LoopBusyPoll> m_busyPoll;
    // Whether blocking callers spin for their reply (any thread).
    ReplySpinPolicy m_replySpin;
    // The id the running time limit belongs to.
    int m_timedId{0};
    // Ids of the latest requests given up for their time limit; their late responses are dropped.
    std::deque<int> m_timedOut;
    // The thread that connected: the client thread, on which a blocking request would never end.
    std::atomic<std::thread::id> m_clientThread{};
};
