#define MSC_CLASS "protoo_client"

#include "network/protoo_client.h"

#include <future>
#include <memory>
#include <stdexcept>

#include <mediasoupclient/Logger.hpp>

#include "mivo/mivo_client_pri.h"
#include "network/uv_websocket.h"

ProtooClient::ProtooClient(uv_loop_t* loop) : m_loop(loop) {}

ProtooClient::~ProtooClient()
{
    releaseWebsocket();
    std::map<int, std::function<void(ProtooMsg&)>> pending;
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
    m_websocket->setListener(this);
    m_websocket->connect(m_url);
}

void ProtooClient::connect(const std::string& url)
{
    setUrl(url);
    connect();
}

void ProtooClient::request(ProtooMsg& msg, std::function<void(ProtooMsg&)> callback)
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
    m_pending.emplace(msg.id, std::move(callback));
    m_queue.push_back(msg);
    if (!m_inFlight) {
        m_inFlight = true;
        MivoClientPri::sendProtooClientMessageThreadSafe(this, msg.reqToString());
    }
}

std::string ProtooClient::requestSync(ProtooMsg& msg)
{
    if (m_clientThread.load() == std::this_thread::get_id()) {
        MSC_ERROR("%s requestSync on the client thread", msg.method.c_str());
        throw std::runtime_error("a blocking request cannot be made on the client thread");
    }
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> future = promise->get_future();
    request(msg, [promise](ProtooMsg& response) {
        if (response.ok) {
            promise->set_value(response.dataToString());
        } else {
            promise->set_exception(std::make_exception_ptr(std::runtime_error(response.errorReason)));
        }
    });
    // Only the callback holds the promise now: destroying it uncalled breaks the promise.
    promise.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        throw std::runtime_error(msg.method + " request ended without a response: the connection is closed");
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
    MivoClientPri::sendProtooClientMessageThreadSafe(this, msg.notifyToString());
}

void ProtooClient::send(const std::string& text)
{
    if (m_websocket) {
        m_websocket->send(text);
    }
}

void ProtooClient::sendRawData(char* data, unsigned long len)
{
    if (m_websocket) {
        m_websocket->send(data, len);
    }
}

void ProtooClient::close()
{
    if (m_websocket) {
        m_websocket->close();
    } else {
        onClose();
    }
}

void ProtooClient::onConnect(std::function<void(int)> callback)
{
    m_onConnect = std::move(callback);
}

void ProtooClient::onClose(std::function<void()> callback)
{
    m_onClose = std::move(callback);
}

void ProtooClient::onError(std::function<void(int)> callback)
{
    m_onError = std::move(callback);
}

void ProtooClient::onNotification(std::function<void(ProtooMsg&)> callback)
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
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_queue.empty()) {
            m_queue.pop_front();
        }
        if (!m_queue.empty()) {
            send(m_queue.front().reqToString());
        } else {
            m_inFlight = false;
        }
        auto it = m_pending.find(response.id);
        if (it != m_pending.end()) {
            callback = std::move(it->second);
            m_pending.erase(it);
        }
    }
    if (callback) {
        MSC_DEBUG("response %d", response.id);
        callback(response);
    } else {
        MSC_WARN("response %d not find request callback", response.id);
    }
}

void ProtooClient::onClose()
{
    std::map<int, std::function<void(ProtooMsg&)>> pending;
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
