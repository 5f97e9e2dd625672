#define MSC_CLASS "SendTransport"

#include "Handler.hpp"
#include "TransportLink.hpp"
#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "mediasoupclient/Transport.hpp"
#include "ortc.hpp"

using json = nlohmann::json;

namespace mediasoupclient {
namespace {
std::string ProducerIdFrom(std::future<std::string>& future)
{
    try {
        std::string id = future.get();
        if (id.empty())
            throw MediaSoupClientError("the server gave an empty producer id");
        return id;
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& error) {
        throw MediaSoupClientError(std::string("produce failed: ") + error.what());
    }
}
} // namespace

SendTransport::SendTransport(Listener* listener, const std::string& id, std::shared_ptr<detail::SendHandler> handler,
                             const json& appData)
    : Transport(listener, id, handler, appData), listener(listener), sendHandler(std::move(handler))
{
}

Producer* SendTransport::Produce(Producer::Listener* producerListener, webrtc::MediaStreamTrackInterface* track,
                                 const std::vector<webrtc::RtpEncodingParameters>* encodings, const json* codecOptions, const json* codec,
                                 const json& appData)
{
    if (IsClosed())
        throw MediaSoupClientInvalidStateError("SendTransport closed");
    if (!producerListener)
        throw MediaSoupClientTypeError("missing producer listener");
    if (!track)
        throw MediaSoupClientTypeError("missing track");
    if (track->state() == webrtc::MediaStreamTrackInterface::kEnded)
        throw MediaSoupClientInvalidStateError("track ended");
    const std::string kind = track->kind();
    if (!ortc::CanSend(kind, sendHandler->ExtendedRtpCapabilities()))
        throw MediaSoupClientUnsupportedError("cannot produce " + kind);
    if (codecOptions && !codecOptions->is_null() && !codecOptions->is_object())
        throw MediaSoupClientTypeError("codecOptions is not an object");
    if (!appData.is_null() && !appData.is_object())
        throw MediaSoupClientTypeError("appData is not an object");
    if (encodings && encodings->empty())
        encodings = nullptr;

    sendHandler->EnsureConnected();
    detail::SendResult sent = sendHandler->Send(track, encodings, codecOptions, codec);

    std::string producerId;
    try {
        std::future<std::string> produced = listener->OnProduce(this, kind, sent.rtpParameters, appData);
        producerId = ProducerIdFrom(produced);
        if (IsClosed())
            throw MediaSoupClientInvalidStateError("SendTransport closed while producing");
    } catch (...) {
        sendHandler->StopSending(sent.localId);
        throw;
    }
    MSC_DEBUG("producer %s on mid %s", producerId.c_str(), sent.localId.c_str());
    return new Producer(sendHandler, link, producerListener, producerId, sent.localId, sent.sender,
                        rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(track), sent.rtpParameters, appData);
}
} // namespace mediasoupclient
