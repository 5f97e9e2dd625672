// Checks a consumer's description and turns it into a received track. Consume refuses bad
// arguments first, then compares the RTP parameters with what this endpoint can receive, and only
// then connects the transport and has the handler negotiate a media section. A call refused by
// those checks therefore leaves the connection untouched. The new Consumer shares the handler and
// the link with this transport.
#define MSC_CLASS "RecvTransport"

#include "Handler.hpp"
#include "TransportLink.hpp"
#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "mediasoupclient/Transport.hpp"
#include "ortc.hpp"
#include "sdp/SdpGrammar.hpp"

#include <algorithm>
#include <cctype>

using json = nlohmann::json;

namespace mediasoupclient {
namespace {
// The consumer's first codec must be one this endpoint receives, in the router's payload types.
bool CanReceive(const json& rtpParameters, const json& extendedCaps)
{
    const json& codec = rtpParameters["codecs"][0];
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    for (const auto& extended : extendedCaps["codecs"]) {
        // Both must agree, as a payload type is only a number: 96 as video/VP8 matches an entry
        // with 96 and video/vp8, but not one with 96 and video/H264.
        if (extended["remotePayloadType"] == codec["payloadType"] &&
            lower(extended.value("mimeType", "")) == lower(codec.value("mimeType", "")))
            return true;
    }
    return false;
}
} // namespace

// The base class is initialised first and gets a copy of the pointer; only then is it moved into
// recvHandler.
RecvTransport::RecvTransport(Listener* listener, const std::string& id, std::shared_ptr<detail::RecvHandler> handler,
                             const json& appData)
    : Transport(listener, id, handler, appData), recvHandler(std::move(handler))
{
}

Consumer* RecvTransport::Consume(Consumer::Listener* consumerListener, const std::string& id,
                                 const std::string& producerId, const std::string& kind, json* rtpParameters, const json& appData)
{
    if (IsClosed())
        throw MediaSoupClientInvalidStateError("RecvTransport closed");
    if (!consumerListener)
        throw MediaSoupClientTypeError("missing consumer listener");
    if (id.empty())
        throw MediaSoupClientTypeError("missing id");
    // The consumer id names the received track in the offer's msid lines.
    if (!sdp::grammar::IsToken(id))
        throw MediaSoupClientTypeError("the consumer id is not a token");
    if (producerId.empty())
        throw MediaSoupClientTypeError("missing producerId");
    if (kind != "audio" && kind != "video")
        throw MediaSoupClientTypeError("invalid kind \"" + kind + "\"");
    if (!rtpParameters)
        throw MediaSoupClientTypeError("missing rtpParameters");
    if (!appData.is_null() && !appData.is_object())
        throw MediaSoupClientTypeError("appData is not an object");

    // Validation works on a copy, so the caller's object stays as it was given.
    json parameters = *rtpParameters;
    ortc::ValidateRtpParameters(parameters);
    if (!CanReceive(parameters, recvHandler->ExtendedRtpCapabilities()))
        throw MediaSoupClientUnsupportedError("cannot consume this producer: no common codec");

    recvHandler->EnsureConnected();
    detail::RecvResult received = recvHandler->Receive(id, kind, parameters);
    if (!received.track) {
        // Receive has already negotiated the section; it is closed again, or it would stay open
        // with no consumer to close it.
        recvHandler->StopReceiving(received.localId);
        throw MediaSoupClientError("the engine gave no track for consumer " + id);
    }
    MSC_DEBUG("consumer %s on mid %s", id.c_str(), received.localId.c_str());
    return new Consumer(recvHandler, link, consumerListener, id, received.localId, producerId,
                        received.receiver, received.track, parameters, appData);
}
} // namespace mediasoupclient
