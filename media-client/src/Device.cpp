#define MSC_CLASS "Device"

#include "mediasoupclient/Device.hpp"

#include "Handler.hpp"
#include "LoadedCapabilities.hpp"
#include "NativeCapabilities.hpp"
#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "ortc.hpp"

using json = nlohmann::json;

namespace mediasoupclient {
namespace {
void CheckTransportArguments(const void* listener, const std::string& id, const json& appData)
{
    if (!listener)
        throw MediaSoupClientTypeError("missing transport listener");
    if (id.empty())
        throw MediaSoupClientTypeError("missing transport id");
    if (!appData.is_null() && !appData.is_object())
        throw MediaSoupClientTypeError("appData is not an object");
}
} // namespace

bool Device::IsLoaded() const
{
    return loaded;
}

const json& Device::GetRtpCapabilities() const
{
    CheckLoaded();
    return recvRtpCapabilities;
}

const json& Device::GetSctpCapabilities() const
{
    CheckLoaded();
    return sctpCapabilities;
}

void Device::Load(const json& routerRtpCapabilities, const PeerConnection::Options* peerConnectionOptions)
{
    std::lock_guard<std::mutex> lock(loadMutex);
    if (loaded)
        throw MediaSoupClientInvalidStateError("already loaded");
    if (!peerConnectionOptions || !peerConnectionOptions->factory)
        throw MediaSoupClientTypeError("no peer connection factory given");

    std::shared_ptr<const detail::LoadedCapabilities> result =
        detail::LoadCapabilities(*peerConnectionOptions, routerRtpCapabilities);
    canProduceAudio = result->canProduceAudio;
    canProduceVideo = result->canProduceVideo;
    recvRtpCapabilities = result->recv;
    extendedRtpCapabilities = result->extended;
    loaded = true;
    MSC_DEBUG("loaded: %zu common codecs, audio %d, video %d", extendedRtpCapabilities->at("codecs").size(),
              canProduceAudio, canProduceVideo);
}

void Device::PrepareCapabilities(const PeerConnection::Options& peerConnectionOptions)
{
    if (!peerConnectionOptions.factory)
        throw MediaSoupClientTypeError("no peer connection factory given");
    detail::GetNativeRtpCapabilities(peerConnectionOptions);
}

bool Device::CanProduce(const std::string& kind)
{
    CheckLoaded();
    if (kind == "audio")
        return canProduceAudio;
    if (kind == "video")
        return canProduceVideo;
    throw MediaSoupClientTypeError("invalid kind \"" + kind + "\"");
}

SendTransport* Device::CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates, const json& dtlsParameters,
                                           const PeerConnection::Options* peerConnectionOptions, const json& appData) const
{
    return CreateSendTransportFrom(
        nullptr, listener, id, iceParameters, iceCandidates, dtlsParameters, peerConnectionOptions, appData);
}

struct PreparedSendTransport {
    // Null once a transport was made with it.
    std::shared_ptr<detail::SendHandler> handler;
};

std::shared_ptr<PreparedSendTransport> Device::PrepareSendTransport(const PeerConnection::Options* peerConnectionOptions)
{
    return std::make_shared<PreparedSendTransport>(
        PreparedSendTransport{std::make_shared<detail::SendHandler>(peerConnectionOptions)});
}

SendTransport* Device::CreateSendTransportFrom(std::shared_ptr<PreparedSendTransport> prepared,
                                               SendTransport::Listener* listener, const std::string& id, const json& iceParameters,
                                               const json& iceCandidates, const json& dtlsParameters, const PeerConnection::Options* peerConnectionOptions,
                                               const json& appData) const
{
    CheckLoaded();
    CheckTransportArguments(listener, id, appData);
    std::shared_ptr<detail::SendHandler> handler;
    if (prepared)
        handler = std::move(prepared->handler);
    if (handler)
        handler->Complete(extendedRtpCapabilities, iceParameters, iceCandidates, dtlsParameters);
    else
        handler = std::make_shared<detail::SendHandler>(
            iceParameters, iceCandidates, dtlsParameters, peerConnectionOptions, extendedRtpCapabilities);
    return new SendTransport(listener, id, handler, appData.is_null() ? json::object() : appData);
}

RecvTransport* Device::CreateRecvTransport(RecvTransport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates, const json& dtlsParameters,
                                           const PeerConnection::Options* peerConnectionOptions, const json& appData) const
{
    CheckLoaded();
    CheckTransportArguments(listener, id, appData);
    auto handler = std::make_shared<detail::RecvHandler>(
        iceParameters, iceCandidates, dtlsParameters, peerConnectionOptions, extendedRtpCapabilities);
    return new RecvTransport(listener, id, handler, appData.is_null() ? json::object() : appData);
}

void Device::CheckLoaded() const
{
    if (!loaded)
        throw MediaSoupClientInvalidStateError("not loaded");
}
} // namespace mediasoupclient
