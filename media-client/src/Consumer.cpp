#define MSC_CLASS "Consumer"

#include "mediasoupclient/Consumer.hpp"

#include "Handler.hpp"
#include "TransportLink.hpp"
#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"

using json = nlohmann::json;

namespace mediasoupclient {
Consumer::Consumer(std::shared_ptr<detail::RecvHandler> handler, std::shared_ptr<detail::TransportLink> link,
                   Listener* listener, const std::string& id, const std::string& localId, const std::string& producerId,
                   rtc::scoped_refptr<webrtc::RtpReceiverInterface> rtpReceiver, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                   const json& rtpParameters, const json& appData)
    : handler(std::move(handler)), link(std::move(link)), listener(listener), id(id), localId(localId),
      producerId(producerId), kind(track->kind()), rtpReceiver(std::move(rtpReceiver)), track(std::move(track)),
      rtpParameters(rtpParameters), appData(appData)
{
    this->link->Add(this);
}

Consumer::~Consumer()
{
    link->Remove(this);
    if (MarkClosed())
        handler->StopReceiving(localId);
}

const std::string& Consumer::GetId() const
{
    return id;
}

const std::string& Consumer::GetLocalId() const
{
    return localId;
}

const std::string& Consumer::GetProducerId() const
{
    return producerId;
}

bool Consumer::IsClosed() const
{
    return closed;
}

const std::string& Consumer::GetKind() const
{
    return kind;
}

webrtc::RtpReceiverInterface* Consumer::GetRtpReceiver() const
{
    return rtpReceiver.get();
}

webrtc::MediaStreamTrackInterface* Consumer::GetTrack() const
{
    return track.get();
}

const json& Consumer::GetRtpParameters() const
{
    return rtpParameters;
}

bool Consumer::IsPaused() const
{
    return paused;
}

json& Consumer::GetAppData()
{
    return appData;
}

json Consumer::GetStats() const
{
    if (closed)
        throw MediaSoupClientInvalidStateError("Consumer closed");
    return handler->GetReceiverStats(rtpReceiver);
}

void Consumer::Close()
{
    if (!MarkClosed())
        return;
    MSC_DEBUG("closing consumer %s", id.c_str());
    link->Remove(this);
    handler->StopReceiving(localId);
}

void Consumer::Pause()
{
    if (closed) {
        MSC_ERROR("Consumer closed");
        return;
    }
    paused = true;
    track->set_enabled(false);
}

void Consumer::Resume()
{
    if (closed) {
        MSC_ERROR("Consumer closed");
        return;
    }
    paused = false;
    track->set_enabled(true);
}

void Consumer::TransportClosed()
{
    if (!MarkClosed())
        return;
    MSC_DEBUG("transport closed under consumer %s", id.c_str());
    listener->OnTransportClose(this);
}

bool Consumer::MarkClosed()
{
    return !closed.exchange(true);
}
} // namespace mediasoupclient
