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
#include <set>
#include <vector>

#include "common/uv_async_msg.h"
#include "mivo/client_release.h"
#include "mivo/consumer_listener.h"
#include "mivo/producer_listener.h"
#include "mivo/recv_transport_listener.h"
#include "mivo/send_transport_listener.h"
#include "mivo/session_guard.h"
#include "network/protoo_client.h"
#include "platform/pulse/platform_audio_device_module.h"

using json = nlohmann::json;

namespace {

// What onRoomJoined reports for a join that no client thread could run.
constexpr int kNoClientThreadCode = UV_ECANCELED;
// How long a destroyed session waits for the client thread to release its protoo client.
constexpr auto kReleaseWait = std::chrono::seconds(10);

// Clients that could not be handed to a running client thread; kept, never touched again.
std::mutex g_orphanMutex;
std::vector<std::shared_ptr<ProtooClient>> g_orphans;

// Every session alive, for the client thread's stop. Never destroyed, like the work queue.
std::mutex& g_sessionsMutex = *new std::mutex;
std::set<MivoClientPri*>& g_sessions = *new std::set<MivoClientPri*>;

} // namespace

MivoClientPri::MivoClientPri() : guard(std::make_shared<SessionGuard>())
{
    std::lock_guard<std::mutex> hold(g_sessionsMutex);
    g_sessions.insert(this);
}

MivoClientPri::~MivoClientPri()
{
    {
        std::lock_guard<std::mutex> hold(g_sessionsMutex);
        g_sessions.erase(this);
    }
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
    // Close returns once a transport calls its listener no more, also when another thread's
    // close of it is still in progress: the listeners are freed below.
    for (auto& transport : receiving)
        transport->Close();
    if (sending)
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
    preparedSendTransport.reset();
}

void MivoClientPri::setListener(zorva::MivoClientListener* newListener)
{
    listener = newListener;
}

void MivoClientPri::setSignallingLimits(const SignallingLimits& newLimits)
{
    std::lock_guard<std::mutex> hold(stateMutex);
    limits = newLimits;
}

SignallingLimits MivoClientPri::signallingLimits() const
{
    std::lock_guard<std::mutex> hold(stateMutex);
    return limits;
}

void MivoClientPri::joinRoom(std::string url, std::string newRoomId, std::string newPeerId)
{
    redirectsFollowed = 0;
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
    startConnection(false);
}

void MivoClientPri::continueRedirect()
{
    startConnection(true);
}

bool MivoClientPri::mayStartConnection(bool afterRedirect, const JoinState::StateLock& held)
{
    switch (state.mayStart(afterRedirect, client && client->isConnected(), held)) {
    case JoinState::Start::Go:
        return true;
    case JoinState::Start::Wait:
        // Right after an exit: the join starts once the connection it closes has closed.
        MSC_DEBUG("join waits for the exit to close the connection");
        return false;
    case JoinState::Start::Refuse:
        MSC_ERROR("client has connected !");
        return false;
    case JoinState::Start::Skip:
        break;
    }
    return false;
}

void MivoClientPri::startConnection(bool afterRedirect)
{
    SessionGuard::Scope alive(guard);
    if (!alive)
        return;
    if (!clientThreadRunning()) {
        // Before init or after cleanup nothing would ever run the connection.
        MSC_ERROR("the client thread is not running, join refused");
        if (listener)
            listener->onRoomJoined(kNoClientThreadCode);
        return;
    }
    if (!getPeerConnectionFactory()) {
        // The application made no factory: the session's own plays and captures through the
        // platform's audio device, as the application's would (the module keeps no task queues).
        createPeerConnectionFactory(zorva::createPlatformAudioDeviceModule(nullptr));
    }

    auto fresh = std::make_shared<ProtooClient>(m_pLoop);
    installClientCallbacks(fresh.get());
    std::shared_ptr<ProtooClient> old;
    {
        // One step for every thread that looks: an exit from here on closes the new connection.
        JoinState::StateLock hold(stateMutex);
        // A join the application asked for while it left a redirect starts through the redirect.
        const bool newJoin = state.startsNewJoin(afterRedirect, hold);
        if (!mayStartConnection(afterRedirect, hold))
            return;
        fresh->setUrl(sessionUrl);
        fresh->setLimits(limits);
        old = std::exchange(client, fresh);
        if (newJoin) {
            std::lock_guard<std::mutex> maps(lock);
            ++generation;
        }
        state.connectionStarted(hold);
    }
    if (old) {
        // The server forgot the last connection's transports with it: this join makes new ones.
        closeRoom();
    }
    retireClient(std::move(old), false);
    // The certificate and peer connection of the send transport take longer than the connection
    // and the first replies on loopback: they are made meanwhile, not after the server's answer.
    if (lastJoinMayProduce)
        postThread(
            nullptr, [this](const json&) { prepareSendTransport(); }, false);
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
    protoo->setConnectCallback([g, this, protoo](int code) {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onConnect %d", code);
        onClientConnect(code);
    });
    protoo->setErrorCallback([g, this, protoo](int code) {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_ERROR("onError %d", code);
        if (!state.isJoined())
            onRoomJoinedCallback(code);
        close();
    });
    protoo->setCloseCallback([g, this, protoo]() {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onClose");
        onClientClose();
    });
    protoo->setNotificationCallback([g, this, protoo](ProtooMsg& msg) {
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
    if (state.isClosing())
        return;
    joinPrepare();
}

void MivoClientPri::onClientClose()
{
    switch (state.connectionClosed()) {
    case JoinState::Closed::Exited:
        if (listener)
            listener->onRoomExited();
        break;
    case JoinState::Closed::JoinFailed:
        onRoomJoinedCallback(UV_ECONNRESET);
        break;
    case JoinState::Closed::Nothing:
        break;
    }
    bool startPendingJoin;
    {
        JoinState::StateLock hold(stateMutex);
        startPendingJoin = state.closeCompleted(hold);
    }
    if (startPendingJoin)
        joinRoomPrivate();
}

void MivoClientPri::closeEveryConnection()
{
    std::vector<std::shared_ptr<ProtooClient>> open;
    {
        std::lock_guard<std::mutex> hold(g_sessionsMutex);
        for (MivoClientPri* session : g_sessions)
            if (std::shared_ptr<ProtooClient> protoo = session->currentClient())
                open.push_back(std::move(protoo));
    }
    for (const std::shared_ptr<ProtooClient>& protoo : open)
        protoo->close();
}

void MivoClientPri::exitRoom()
{
    // Also during the connect, the upgrade or a redirect: the join must not complete after the
    // application left.
    {
        JoinState::StateLock hold(stateMutex);
        if (!state.requestExit(client != nullptr, hold))
            return;
    }
    close();
}

void MivoClientPri::close()
{
    if (!state.beginClose())
        return;
    {
        JoinState::StateLock hold(stateMutex);
        if (!state.targetClose(client, hold))
            return;
    }
    sendUVAsyncMsg(new UVAsyncMsg("close", this, ""));
}

void MivoClientPri::closeCurrentClient()
{
    std::shared_ptr<ProtooClient> protoo;
    {
        JoinState::StateLock hold(stateMutex);
        protoo = state.takeCloseTarget(hold);
    }
    if (protoo)
        protoo->close();
}

void MivoClientPri::closeRoom()
{
    closeRoom(generation);
}

void MivoClientPri::closeRoom(unsigned ended)
{
    std::shared_ptr<mediasoupclient::SendTransport> sending;
    std::vector<std::shared_ptr<mediasoupclient::RecvTransport>> receiving;
    {
        std::lock_guard<std::mutex> hold(lock);
        // A later connection closed these when it started, and what the maps hold now is its own.
        if (ended != generation)
            return;
        sending = sendTransport;
        for (auto& [router, transport] : recvTransports)
            receiving.push_back(transport);
    }
    // Close returns once a transport calls its listener no more, also when another thread's
    // close of it is still in progress: the listeners are freed below.
    if (sending)
        sending->Close();
    for (auto& transport : receiving)
        transport->Close();
    // Only the transports closed here leave the maps: a later connection may have added its own.
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& transport : receiving) {
        std::erase_if(recvTransports, [&](const auto& entry) { return entry.second == transport; });
        recvTransportListeners.erase(transport->GetId());
    }
}

bool MivoClientPri::isJoined() const
{
    return state.isJoined();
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
