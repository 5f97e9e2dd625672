#define MSC_CLASS "protoo_client"

#include "network/protoo_client.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <mediasoupclient/Logger.hpp>

#include "common/client_thread.h"
#include "common/idle_cores.h"
#include "common/loop_busy_poll.h"
#include "common/loop_timer.h"
#include "network/blocking_reply.h"
#include "network/uv_websocket.h"

namespace {

// How many ids of requests given up for their time limit are remembered.
constexpr size_t kRememberedTimeouts = 32;

} // namespace

ProtooClient::ProtooClient(uv_loop_t* loop) : m_loop(loop) {}

ProtooClient::~ProtooClient()
{
    m_requestTimer.reset();
    m_busyPoll.reset();
    releaseWebsocket();
    std::map<int, Pending> pending;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        pending.swap(m_pending);
        m_queue.clear();
    }
    // Destroying the callbacks fails any waiting requestSync.
}

void ProtooClient::releaseWebsocket()
{
    if (!m_websocket) {
        return;
    }
    UVWebsocket* websocket = m_websocket;
    m_websocket = nullptr;
    // The socket's close reports nothing to a released client.
    websocket->setListener(nullptr);
    websocket->close();
    delete websocket;
}

void ProtooClient::setUrl(const std::string& url)
{
    m_url = url;
}

void ProtooClient::connect()
{
    m_clientThread.store(std::this_thread::get_id());
    if (m_websocket) {
        // A second connect: the old connection ends as a close.
        MSC_WARN("connect again: closing the previous connection");
        close();
        releaseWebsocket();
    }
    m_websocket = new UVWebsocket(m_loop);
    m_websocket->setLimits(m_limits);
    m_websocket->setListener(this);
    m_websocket->connect(m_url);
}

void ProtooClient::connect(const std::string& url)
{
    setUrl(url);
    connect();
}

void ProtooClient::request(ProtooMsg& msg, std::function<void(ProtooMsg&)> callback,
                           std::function<void()> onTimedOut)
{
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (!m_connected.load()) {
        guard.unlock();
        MSC_ERROR("%s request fail, websocket disconnected", msg.method.c_str());
        return; // the callback goes with this frame, uncalled
    }
    while (m_pending.count(msg.id) != 0) {
        msg.id = ProtooMsg::generateRandomNumber();
    }
    m_pending.emplace(msg.id, Pending{std::move(callback), std::move(onTimedOut)});
    // The text is made once: handed to the client thread now, or kept until its turn comes.
    std::string text = msg.reqToString();
    bool sendNow = false;
    if (!m_inFlight) {
        m_inFlight = true;
        m_queue.push_back(QueuedRequest{msg.id, msg.method, std::string()});
        // On the client thread, with no record queued before it, the text goes on the wire here
        // (outside the lock) rather than through a wake-up of the queue: the order is the same.
        const bool onClientThread = m_clientThread.load() == std::this_thread::get_id();
        sendNow = onClientThread && ClientThread::shared().queueEmpty();
        if (!sendNow && (onClientThread || !writeNowLocked(text))) {
            ClientThread::shared().sendProtooClientMessageThreadSafe(this, std::move(text));
        }
    } else {
        m_queue.push_back(QueuedRequest{msg.id, msg.method, std::move(text)});
    }
    guard.unlock();
    if (sendNow) {
        send(text);
    }
}

bool ProtooClient::writeNowLocked(const std::string& text)
{
    // Under the lock and connected, the WebSocket is the open one and stays until the close.
    // Nothing posted before it (a notification, say) may be overtaken.
    if (!m_limits.callerWritesRequests || m_websocket == nullptr || !ClientThread::shared().queueEmpty() ||
        !m_websocket->sendNow(text)) {
        return false;
    }
    ClientThread::shared().postProtooSentNow(this);
    return true;
}

std::string ProtooClient::requestSync(ProtooMsg& msg)
{
    if (m_clientThread.load() == std::this_thread::get_id()) {
        MSC_ERROR("%s requestSync on the client thread", msg.method.c_str());
        throw std::runtime_error("a blocking request cannot be made on the client thread");
    }
    auto reply = std::make_shared<BlockingReply>();
    // Settles the reply as unanswered when the callback is destroyed uncalled (an answer settles
    // it first, and the later settle does nothing).
    struct AbandonOnRelease {
        std::shared_ptr<BlockingReply> reply;
        ~AbandonOnRelease() { reply->abandon(); }
    };
    auto holder = std::make_shared<AbandonOnRelease>();
    holder->reply = reply;
    request(msg, [holder](ProtooMsg& response) {
        if (response.ok) {
            holder->reply->answer(response.dataToString());
        } else {
            holder->reply->fail(response.errorReason);
        }
    });
    // Only the callback holds it now.
    holder.reset();
    const std::chrono::microseconds window = m_limits.busyPollWindow;
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::microseconds spin = spinPays() ? m_replySpin.spinFor(window) : std::chrono::microseconds(0);
    const BlockingReply::Outcome outcome = reply->wait(spin);
    m_replySpin.observe(std::chrono::steady_clock::now() - start, window);
    switch (outcome) {
    case BlockingReply::Outcome::Answered:
        return reply->takeText();
    case BlockingReply::Outcome::Failed:
        throw std::runtime_error(reply->takeText());
    default:
        throw std::runtime_error(msg.method +
                                 " request ended without a response: its time limit passed or the connection closed");
    }
}

void ProtooClient::notify(std::string method, nlohmann::json data)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_connected.load()) {
        return;
    }
    ProtooMsg msg;
    msg.buildRequest(std::move(method), std::move(data));
    ClientThread::shared().sendProtooClientMessageThreadSafe(this, msg.notifyToString());
}

void ProtooClient::send(const std::string& text)
{
    if (m_websocket) {
        m_websocket->send(text);
        keepLoopAwake();
    }
    startRequestTimer();
}

void ProtooClient::sentNow()
{
    if (m_websocket) {
        m_websocket->flushCarryOver();
        keepLoopAwake();
    }
    startRequestTimer();
}

void ProtooClient::keepLoopAwake()
{
    if (m_limits.busyPollWindow.count() <= 0 || !m_connected.load()) {
        return;
    }
    if (!m_busyPoll) {
        m_busyPoll = std::make_unique<LoopBusyPoll>(m_loop, m_limits.busyPollWindow, [this] { return spinPays(); });
    }
    m_busyPoll->keepAwake();
}

bool ProtooClient::spinPays() const
{
    return idle_cores::recent() >= m_limits.busyPollIdleCores;
}

void ProtooClient::startRequestTimer()
{
    if (m_limits.requestTimeout.count() <= 0) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_inFlight || m_queue.empty() || !m_connected.load()) {
        return;
    }
    if (!m_requestTimer) {
        m_requestTimer = std::make_unique<LoopTimer>(m_loop, [this] { onRequestTimedOut(); });
    }
    if (m_requestTimer->isRunning()) {
        return;
    }
    m_timedId = m_queue.front().id;
    m_requestTimer->restart(std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.requestTimeout));
}

void ProtooClient::onRequestTimedOut()
{
    Pending expired;
    std::string method;
    std::string next;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_inFlight || m_queue.empty() || m_queue.front().id != m_timedId) {
            return;
        }
        method = m_queue.front().method;
        m_timedOut.push_back(m_timedId);
        if (m_timedOut.size() > kRememberedTimeouts) {
            m_timedOut.pop_front();
        }
        auto it = m_pending.find(m_timedId);
        if (it != m_pending.end()) {
            expired = std::move(it->second);
            m_pending.erase(it);
        }
        next = advanceQueueLocked();
    }
    MSC_WARN("%s request %d timed out", method.c_str(), m_timedId);
    // Destroyed uncalled, as when the connection closes: a blocking waiter fails now.
    expired.onResponse = nullptr;
    sendNext(next);
    if (expired.onTimedOut) {
        expired.onTimedOut();
    }
}

std::string ProtooClient::advanceQueueLocked()
{
    if (!m_queue.empty()) {
        m_queue.pop_front();
    }
    if (m_queue.empty()) {
        m_inFlight = false;
        return {};
    }
    // The front's text goes on the wire now and is not needed again.
    return std::move(m_queue.front().text);
}

void ProtooClient::sendNext(const std::string& text)
{
    if (!text.empty()) {
        send(text);
    }
}

bool ProtooClient::timedOutBefore(int id) const
{
    return m_pending.count(id) == 0 && std::find(m_timedOut.begin(), m_timedOut.end(), id) != m_timedOut.end();
}

void ProtooClient::sendRawData(char* data, unsigned long len)
{
    if (m_websocket) {
        m_websocket->send(data, len);
    }
}

void ProtooClient::close()
{
    if (m_websocket && m_websocket->hasSocket()) {
        m_websocket->close(); // the socket reports the close back through the WebSocket
    } else {
        // Nothing was ever connected; the close is reported all the same.
        onClose();
    }
}

void ProtooClient::setConnectCallback(std::function<void(int)> callback)
{
    m_onConnect = std::move(callback);
}

void ProtooClient::setCloseCallback(std::function<void()> callback)
{
    m_onClose = std::move(callback);
}

void ProtooClient::setErrorCallback(std::function<void(int)> callback)
{
    m_onError = std::move(callback);
}

void ProtooClient::setNotificationCallback(std::function<void(ProtooMsg&)> callback)
{
    m_onNotification = std::move(callback);
}

void ProtooClient::onConnect(int status)
{
    if (status == 0) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_connected.store(true);
    }
    if (m_onConnect) {
        m_onConnect(status);
    }
}

void ProtooClient::onReceive(void* data, unsigned long long len)
{
    ProtooMsg msg;
    if (!msg.parse(static_cast<const char*>(data), len)) {
        return;
    }
    if (msg.notification && m_onNotification) {
        m_onNotification(msg);
    }
    if (msg.response) {
        handleResponse(msg);
    }
}

void ProtooClient::handleResponse(ProtooMsg& response)
{
    std::function<void(ProtooMsg&)> callback;
    std::string next;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (timedOutBefore(response.id)) {
            // Its request was given up and the next one is on the wire now.
            MSC_WARN("response %d came after its time limit: dropped", response.id);
            return;
        }
        if (!answersRequestInFlightLocked(response)) {
            // A stray response: the request on the wire keeps waiting, with its time limit.
            if (response.hasId) {
                MSC_ERROR("response %d not find request callback", response.id);
            } else {
                MSC_ERROR("response without an id: dropped");
            }
            return;
        }
        if (m_requestTimer) {
            m_requestTimer->stop();
        }
        next = advanceQueueLocked();
        auto it = m_pending.find(response.id);
        if (it != m_pending.end()) {
            callback = std::move(it->second.onResponse);
            m_pending.erase(it);
        }
    }
    // The next request goes out before this response's callback runs; the loop stays awake for
    // the one a blocking caller may post next.
    sendNext(next);
    keepLoopAwake();
    if (callback) {
        MSC_DEBUG("response %d", response.id);
        callback(response);
    }
}

bool ProtooClient::answersRequestInFlightLocked(const ProtooMsg& response) const
{
    return response.hasId && m_inFlight && !m_queue.empty() && m_queue.front().id == response.id;
}

void ProtooClient::onClose()
{
    // Released with its connection, while the loop runs (a client may be deleted after the loop
    // has ended).
    m_requestTimer.reset();
    m_busyPoll.reset();
    std::map<int, Pending> pending;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_connected.store(false);
        pending.swap(m_pending);
        m_queue.clear();
        m_inFlight = false;
    }
    // The callbacks are destroyed uncalled outside the lock (a waiter may wake at once).
    pending.clear();
    if (m_onClose) {
        m_onClose();
    }
}

void ProtooClient::onError(int code)
{
    if (m_onError) {
        m_onError(code);
    }
}
