#define MSC_CLASS "mivo_client_pri"

// The life of a MivoClientPri session: construction and destruction, the start of a join on a
// fresh protoo client, the protoo connection's handlers, leaving and closing the room, and the
// hand-over of protoo clients the session let go of to the client thread.
//
// Thread affinity: the public operations on the application's (GUI) thread; the connection
// handlers on the client thread; joinRoomPrivate also on the client thread after a redirect.

#include "mivo/mivo_client_pri.h"

#include <mediasoupclient/Logger.hpp>

#include "mediasoupclient/Device.hpp"

#include <chrono>
#include <future>
#include <vector>

#include "common/uv_async_msg.h"
#include "mivo/client_release.h"
#include "mivo/consumer_listener.h"
#include "mivo/producer_listener.h"
#include "mivo/recv_transport_listener.h"
#include "mivo/send_transport_listener.h"
#include "mivo/session_guard.h"
#include "network/protoo_client.h"

using json = nlohmann::json;

namespace {

// How long a destroyed session waits for the client thread to release its protoo client.
constexpr auto kReleaseWait = std::chrono::seconds(10);

// Clients that could not be handed to a running client thread; kept, never touched again.
std::mutex g_orphanMutex;
std::vector<std::shared_ptr<ProtooClient>> g_orphans;

} // namespace

MivoClientPri::MivoClientPri() : guard(std::make_shared<SessionGuard>()) {}

MivoClientPri::~MivoClientPri()
{
    // From now on no callback of the protoo client and no record posted to the media thread
    // reaches this session.
    guard->close();
    std::shared_ptr<ProtooClient> old;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        old = std::move(client);
    }
    // Closes the connection (which ends any request a media-thread task waits for) and waits
    // until the client thread has run every record posted before, those naming this session too.
    retireClient(std::move(old), true);
    guard->waitIdle();
    // Work that was running when the guard closed may have posted records naming this session
    // ("close", "redirect") behind the release: let the client thread run them while it lives.
    waitForClientThread();

    // Close the transports first, so that WebRTC's threads stop calling their listeners.
    std::vector<std::shared_ptr<mediasoupclient::RecvTransport>> receiving;
    std::shared_ptr<mediasoupclient::SendTransport> sending;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& [router, transport] : recvTransports)
            receiving.push_back(transport);
        sending = sendTransport;
    }
    for (auto& transport : receiving)
        if (!transport->IsClosed())
            transport->Close();
    if (sending && !sending->IsClosed())
        sending->Close();

    std::lock_guard<std::mutex> hold(lock);
    device.reset();
    consumers.clear();
    consumerListeners.clear();
    producers.clear();
    producerListeners.clear();
    recvTransports.clear();
    recvTransportListeners.clear();
    sendTransport.reset();
    sendTransportListener.reset();
}

void MivoClientPri::setListener(zorva::MivoClientListener* newListener)
{
    listener = newListener;
}


void MivoClientPri::joinRoom(std::string url, std::string newRoomId, std::string newPeerId)
{
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        sessionUrl = buildSessionUrl(url, newRoomId, newPeerId);
        roomId = std::move(newRoomId);
        peerId = std::move(newPeerId);
    }
    joinRoomPrivate();
}

void MivoClientPri::joinRoomPrivate()
{
    SessionGuard::Scope alive(guard);
    if (!alive)
        return;

    if (!getPeerConnectionFactory())
        createPeerConnectionFactory(nullptr);

    std::shared_ptr<ProtooClient> old;
    std::string url;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        if (client && client->isConnected()) {
            MSC_ERROR("client has connected !");
            return;
        }
        old = std::move(client);
        url = sessionUrl;
    }
    retireClient(std::move(old), false);

    closing = false;
    exitRequested = false;
    joinReported = false;
    auto fresh = std::make_shared<ProtooClient>(m_pLoop);
    fresh->setUrl(url);
    installClientCallbacks(fresh.get());
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        client = fresh;
    }
    postProtooConnect(fresh.get());
}

void MivoClientPri::retireClient(std::shared_ptr<ProtooClient> old, bool waitForRelease)
{
    if (!old)
        return;
    bool loopRunning;
    {
        std::lock_guard<std::recursive_mutex> hold(m_globalLock);
        loopRunning = m_pAsync != nullptr;
    }
    if (!loopRunning) {
        // Nothing runs on the client loop any more (or yet): the client cannot be closed there.
        std::lock_guard<std::mutex> hold(g_orphanMutex);
        g_orphans.push_back(std::move(old));
        return;
    }
    auto* release = new ClientRelease{std::move(old), nullptr, false};
    std::future<void> released;
    if (waitForRelease) {
        release->done = std::make_shared<std::promise<void>>();
        released = release->done->get_future();
    }
    sendUVAsyncMsg(new UVAsyncMsg("release", release, ""));
    if (waitForRelease && released.wait_for(kReleaseWait) != std::future_status::ready)
        MSC_ERROR("the client thread did not release the protoo client in time");
}

void MivoClientPri::waitForClientThread()
{
    {
        std::lock_guard<std::recursive_mutex> hold(m_globalLock);
        if (m_pAsync == nullptr)
            return;
    }
    // A release without a client: it only tells when every record posted before it has run.
    auto* barrier = new ClientRelease{nullptr, std::make_shared<std::promise<void>>(), true};
    std::future<void> reached = barrier->done->get_future();
    sendUVAsyncMsg(new UVAsyncMsg("release", barrier, ""));
    if (reached.wait_for(kReleaseWait) != std::future_status::ready)
        MSC_ERROR("the client thread did not run the session's last records in time");
}

void MivoClientPri::installClientCallbacks(ProtooClient* protoo)
{
    std::shared_ptr<SessionGuard> g = guard;
    protoo->onConnect([g, this, protoo](int code) {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onConnect %d", code);
        onClientConnect(code);
    });
    protoo->onError([g, this, protoo](int code) {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_ERROR("onError %d", code);
        if (!joined)
            onRoomJoinedCallback(code);
        close();
    });
    protoo->onClose([g, this, protoo]() {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onClose");
        onClientClose();
    });
    protoo->onNotification([g, this, protoo](ProtooMsg& msg) {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onNotification %s %s", msg.method.c_str(), msg.dataToString().c_str());
        try {
            notificationHandle(msg);
        } catch (const std::exception& error) {
            MSC_ERROR("notification %s not handled: %s", msg.method.c_str(), error.what());
        }
    });
}

bool MivoClientPri::isCurrent(ProtooClient* protoo) const
{
    std::lock_guard<std::mutex> hold(stateMutex);
    return client.get() == protoo;
}

void MivoClientPri::onClientConnect(int code)
{
    if (code != 0) {
        onRoomJoinedCallback(code);
        return;
    }
    // The application left while the connection was being made: the posted close ends it.
    if (closing)
        return;
    joinPrepare();
}

void MivoClientPri::onClientClose()
{
    close();
    if (joined.exchange(false)) {
        if (listener)
            listener->onRoomExited();
        return;
    }
    // The server went away in the middle of the join: the join failed, unless the application
    // itself left.
    if (!exitRequested)
        onRoomJoinedCallback(UV_ECONNRESET);
}


void MivoClientPri::exitRoom()
{
    // Also during the connect or the upgrade: the join must not complete after the application left.
    if (!currentClient())
        return;
    exitRequested = true;
    close();
}

void MivoClientPri::close()
{
    if (closing.exchange(true))
        return;
    sendUVAsyncMsg(new UVAsyncMsg("close", this, ""));
}

void MivoClientPri::closeCurrentClient()
{
    if (std::shared_ptr<ProtooClient> protoo = currentClient())
        protoo->close();
}

void MivoClientPri::closeRoom()
{
    std::shared_ptr<mediasoupclient::SendTransport> sending;
    std::vector<std::shared_ptr<mediasoupclient::RecvTransport>> receiving;
    {
        std::lock_guard<std::mutex> hold(lock);
        sending = sendTransport;
        for (auto& [router, transport] : recvTransports)
            receiving.push_back(transport);
    }
    if (sending && !sending->IsClosed())
        sending->Close();
    for (auto& transport : receiving)
        if (!transport->IsClosed())
            transport->Close();
    std::lock_guard<std::mutex> hold(lock);
    recvTransports.clear();
    recvTransportListeners.clear();
}

bool MivoClientPri::isJoined() const
{
    return joined;
}

bool MivoClientPri::canProduce() const
{
    return !onlyConsumer;
}

json MivoClientPri::getCodecCapability()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!device || !device->IsLoaded())
        return nullptr;
    const json& capabilities = device->GetRtpCapabilities();
    if (capabilities.is_object() && capabilities.contains("codecs"))
        return capabilities["codecs"];
    return nullptr;
}

