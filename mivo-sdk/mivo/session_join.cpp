#define MSC_CLASS "mivo_client_pri"

// The join sequence of a MivoClientPri session: "joinPrepare" with its redirect, the router's
// capabilities and the device, the send transport, "join", and the one report of the result.
//
// Thread affinity: the reply handlers on the client thread; the send transport's preparation and
// creation on the media thread.

#include "mivo/mivo_client_pri.h"

#include <mediasoupclient/Logger.hpp>

#include "mediasoupclient/Device.hpp"

#include <utility>

#include "common/uv_async_msg.h"
#include "mivo/consumer_listener.h"
#include "mivo/producer_listener.h"
#include "mivo/send_transport_listener.h"
#include "mivo/session_transport_options.h"
#include "network/protoo_client.h"

using json = nlohmann::json;

namespace {

// protoo's own code for a failed request that names none.
constexpr int kDefaultFailureCode = 500;
// A reply of a join step that cannot be used (missing keys, wrong types, refused capabilities).
constexpr int kInvalidReplyCode = 500;
// Codes from here on close the signalling connection before they are reported.
constexpr int kClosingCodeThreshold = 10000;

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percentEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

} // namespace

std::string MivoClientPri::buildSessionUrl(const std::string& address, const std::string& room,
                                           const std::string& peer)
{
    return address + "?&rid=" + percentEncode(room) + "&peerId=" + percentEncode(peer);
}

void MivoClientPri::joinStepRequest(const std::string& method, const json& data,
                                    std::function<void(ProtooMsg&)> onReply)
{
    request(
        method, data, [this, method, onReply = std::move(onReply)](ProtooMsg& reply) {
        try {
            onReply(reply);
        } catch (const std::exception& error) {
            MSC_ERROR("invalid %s reply: %s", method.c_str(), error.what());
            onRoomJoinedCallback(kInvalidReplyCode);
        } }, [this] { failJoin(UV_ETIMEDOUT); });
}

void MivoClientPri::failJoin(int code)
{
    if (!state.claimReport())
        return;
    // Its close reports nothing more: the join's result is this code.
    if (std::shared_ptr<ProtooClient> protoo = currentClient())
        protoo->close();
    if (listener)
        listener->onRoomJoined(code);
}

int MivoClientPri::failureCode(const ProtooMsg& reply)
{
    return reply.errorCode != 0 ? reply.errorCode : kDefaultFailureCode;
}

void MivoClientPri::onRoomJoinedCallback(int code)
{
    if (!state.claimReport())
        return;
    if (code >= kClosingCodeThreshold) {
        if (std::shared_ptr<ProtooClient> protoo = currentClient())
            protoo->close();
    }
    if (listener)
        listener->onRoomJoined(code);
}

void MivoClientPri::joinPrepare()
{
    json data{{"packageName", m_packageName}, {"appId", m_appId}, {"appKey", m_appKey}};
    joinStepRequest("joinPrepare", data, [this](ProtooMsg& reply) { onJoinPrepareReply(reply); });
}

void MivoClientPri::onJoinPrepareReply(ProtooMsg& reply)
{
    // The request carries the app key; the reply never does.
    MSC_DEBUG("%s", reply.dataToString().c_str());
    if (!reply.ok) {
        onRoomJoinedCallback(failureCode(reply));
        return;
    }
    const json& data = reply.data;
    if (data.is_object() && data.contains("redirect")) {
        std::string address = data["redirect"].get<std::string>();
        const int allowed = signallingLimits().maxRedirects;
        if (++redirectsFollowed > allowed) {
            MSC_ERROR("more than %d redirects: the join fails", allowed);
            failJoin(UV_ELOOP);
            return;
        }
        redirect(address);
        return;
    }
    onlyConsumer = data.at("onlyConsumer").get<bool>();
    lastJoinMayProduce = !onlyConsumer;
    // The send transport's creation, posted later, runs after this on the media thread: it finds
    // the transport prepared since the join started (or prepared now), or nothing to publish with.
    if (onlyConsumer)
        postThread(
            nullptr, [this](const json&) { dropPreparedSendTransport(); }, false);
    else
        postThread(
            nullptr, [this](const json&) { prepareSendTransport(); }, false);
    initDevice();
}

void MivoClientPri::redirect(const std::string& address)
{
    std::shared_ptr<ProtooClient> old;
    {
        JoinState::StateLock hold(stateMutex);
        // The application left: its posted close ends this connection, and no other is made.
        if (!state.beginRedirect(hold))
            return;
        sessionUrl = buildSessionUrl(address, roomId, peerId);
        // Leaving this server is part of the join: the old connection, no longer the session's,
        // closes without a report.
        old = std::exchange(client, nullptr);
    }
    retireClient(std::move(old), false);
    sendUVAsyncMsg(new UVAsyncMsg("redirect", this, ""));
}

void MivoClientPri::initDevice()
{
    bool loaded;
    {
        std::lock_guard<std::mutex> hold(lock);
        loaded = device != nullptr;
    }
    // A device loaded by an earlier join of this session is used again.
    if (loaded) {
        afterDeviceReady();
        return;
    }
    joinStepRequest("getRouterRtpCapabilities", nullptr,
                    [this](ProtooMsg& reply) { onRouterRtpCapabilities(reply); });
}

void MivoClientPri::onRouterRtpCapabilities(ProtooMsg& reply)
{
    MSC_DEBUG("getRouterRtpCapabilities %d", reply.ok ? 1 : 0);
    if (!reply.ok) {
        onRoomJoinedCallback(failureCode(reply));
        return;
    }
    auto loaded = std::make_unique<mediasoupclient::Device>();
    mediasoupclient::PeerConnection::Options options = transportOptions();
    loaded->Load(reply.data, &options);
    {
        std::lock_guard<std::mutex> hold(lock);
        device = std::move(loaded);
    }
    MSC_DEBUG("device loaded");
    afterDeviceReady();
}

void MivoClientPri::afterDeviceReady()
{
    if (onlyConsumer)
        joinRoom();
    else
        initSendTransport();
}

void MivoClientPri::initSendTransport()
{
    joinStepRequest("createWebRtcTransport", json{{"forceTcp", false}}, [this](ProtooMsg& reply) {
        if (!reply.ok) {
            onRoomJoinedCallback(failureCode(reply));
            return;
        }
        MSC_DEBUG("%s", reply.dataToString().c_str());
        postThread(
            reply.data, [this](const json& data) { createJoinSendTransport(data); }, false);
    });
}

void MivoClientPri::prepareSendTransport()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (preparedSendTransport)
            return;
    }
    mediasoupclient::PeerConnection::Options options = transportOptions();
    std::shared_ptr<mediasoupclient::PreparedSendTransport> prepared;
    try {
        prepared = mediasoupclient::Device::PrepareSendTransport(&options);
    } catch (const std::exception& error) {
        // The creation then makes everything itself, and reports what fails.
        MSC_WARN("send transport not prepared: %s", error.what());
    }
    std::lock_guard<std::mutex> hold(lock);
    preparedSendTransport = std::move(prepared);
}

void MivoClientPri::dropPreparedSendTransport()
{
    std::shared_ptr<mediasoupclient::PreparedSendTransport> unused;
    {
        std::lock_guard<std::mutex> hold(lock);
        unused = std::exchange(preparedSendTransport, nullptr);
    }
}

void MivoClientPri::createJoinSendTransport(const json& data)
{
    try {
        createSendTransport(data);
    } catch (const std::exception& error) {
        MSC_ERROR("send transport not created: %s", error.what());
        onRoomJoinedCallback(kInvalidReplyCode);
        return;
    }
    if (int bitrate = maxBitrate)
        setMaxBitrate(bitrate);
    joinRoom();
}

void MivoClientPri::createSendTransport(const json& data)
{
    const json& iceParameters = data.at("iceParameters");
    const json& iceCandidates = data.at("iceCandidates");
    const json& dtlsParameters = data.at("dtlsParameters");
    std::string id = data.at("id").get<std::string>();

    mediasoupclient::Device* loaded;
    std::shared_ptr<mediasoupclient::PreparedSendTransport> prepared;
    {
        std::lock_guard<std::mutex> hold(lock);
        loaded = device.get();
        prepared = std::exchange(preparedSendTransport, nullptr);
    }
    if (!loaded)
        throw std::runtime_error("no device");

    auto transportListener = std::make_shared<SendTransportListener>(this);
    mediasoupclient::PeerConnection::Options options = transportOptions();
    std::shared_ptr<mediasoupclient::SendTransport> transport(loaded->CreateSendTransportFrom(
        std::move(prepared), transportListener.get(), id, iceParameters, iceCandidates,
        dtlsParameters, &options, json::object()));
    replaceSendTransport(std::move(transport), std::move(transportListener));
}

void MivoClientPri::replaceSendTransport(std::shared_ptr<mediasoupclient::SendTransport> transport,
                                         std::shared_ptr<SendTransportListener> transportListener)
{
    std::shared_ptr<mediasoupclient::SendTransport> oldTransport;
    std::shared_ptr<SendTransportListener> oldListener;
    {
        std::lock_guard<std::mutex> hold(lock);
        oldTransport = std::exchange(sendTransport, std::move(transport));
        oldListener = std::exchange(sendTransportListener, std::move(transportListener));
    }
    // The old transport goes before its listener does.
    if (oldTransport)
        oldTransport->Close();
}

void MivoClientPri::dropUnusedListeners()
{
    // A listener stays as long as its consumer or producer can still call it.
    std::lock_guard<std::mutex> hold(lock);
    std::erase_if(consumerListeners, [this](const auto& entry) {
        auto consumer = consumers.find(entry.first);
        return consumer == consumers.end() || consumer->second->IsClosed();
    });
    std::erase_if(producerListeners, [this](const auto& entry) {
        auto producer = producers.find(entry.first);
        return producer == producers.end() || producer->second->IsClosed();
    });
}

void MivoClientPri::joinRoom()
{
    dropUnusedListeners();
    joinStepRequest("join", nullptr, [this](ProtooMsg& reply) {
        MSC_DEBUG("join %d", reply.ok ? 1 : 0);
        if (!state.joinAnswered(reply.ok))
            return;
        onRoomJoinedCallback(reply.ok ? 0 : failureCode(reply));
    });
}
