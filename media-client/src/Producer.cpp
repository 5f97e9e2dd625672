// Keeps one outgoing track and passes changes to it on to the send handler, addressed by localId.
// An exchange on the closed flag decides which of Close, the destructor and TransportClosed ends
// the producer, so it happens once. The first two stop the sender through the handler; the last
// only tells the listener. The track pointer has its own lock, which is not held during calls to
// the handler.
#define MSC_CLASS "Producer"

#include "mediasoupclient/Producer.hpp"

#include "Handler.hpp"
#include "TransportLink.hpp"
#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"

using json = nlohmann::json;

namespace mediasoupclient {
Producer::Producer(std::shared_ptr<detail::SendHandler> handler, std::shared_ptr<detail::TransportLink> link,
                   Listener* listener, const std::string& id, const std::string& localId,
                   rtc::scoped_refptr<webrtc::RtpSenderInterface> rtpSender, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                   const json& rtpParameters, const json& appData)
    : handler(std::move(handler)), link(std::move(link)), listener(listener), id(id), localId(localId),
      rtpSender(std::move(rtpSender)), track(track), kind(track->kind()), rtpParameters(rtpParameters), appData(appData)
{
    // The parameter link was moved from and is empty by now, so the member has to be named with
    // this->.
    this->link->Add(this);
}

Producer::~Producer()
{
    // Leaves the link first, so a transport close does not call back into an object being
    // destroyed.
    link->Remove(this);
    // A producer given up while open stops sending: the sender must not outlive its track's owner.
    if (MarkClosed())
        handler->StopSending(localId);
}

const std::string& Producer::GetId() const
{
    return id;
}

const std::string& Producer::GetLocalId() const
{
    return localId;
}

bool Producer::IsClosed() const
{
    return closed;
}

std::string Producer::GetKind() const
{
    return kind;
}

webrtc::RtpSenderInterface* Producer::GetRtpSender() const
{
    return rtpSender.get();
}

// A caller who keeps the pointer takes a reference of its own, since ReplaceTrack drops the
// producer's.
webrtc::MediaStreamTrackInterface* Producer::GetTrack() const
{
    std::lock_guard<std::mutex> lock(trackMutex);
    return track.get();
}

const json& Producer::GetRtpParameters() const
{
    return rtpParameters;
}

bool Producer::IsPaused() const
{
    return paused;
}

uint8_t Producer::GetMaxSpatialLayer() const
{
    return maxSpatialLayer;
}

json& Producer::GetAppData()
{
    return appData;
}

json Producer::GetStats() const
{
    if (closed)
        throw MediaSoupClientInvalidStateError("Producer closed");
    return handler->GetSenderStats(rtpSender);
}

void Producer::Close()
{
    if (!MarkClosed())
        return;
    MSC_DEBUG("closing producer %s", id.c_str());
    link->Remove(this);
    handler->StopSending(localId);
}

void Producer::Pause()
{
    if (closed) {
        MSC_ERROR("Producer closed");
        return;
    }
    paused = true;
    CurrentTrack()->set_enabled(false);
}

void Producer::Resume()
{
    if (closed) {
        MSC_ERROR("Producer closed");
        return;
    }
    paused = false;
    CurrentTrack()->set_enabled(true);
}

void Producer::ReplaceTrack(webrtc::MediaStreamTrackInterface* newTrack)
{
    if (closed)
        throw MediaSoupClientInvalidStateError("Producer closed");
    if (!newTrack)
        throw MediaSoupClientTypeError("missing track");
    if (newTrack->state() == webrtc::MediaStreamTrackInterface::kEnded)
        throw MediaSoupClientInvalidStateError("track ended");
    // kind is read once in the constructor, and this check keeps it true for each later track.
    if (newTrack->kind() != kind)
        throw MediaSoupClientTypeError("cannot replace a " + kind + " track with a " + newTrack->kind() + " track");
    {
        std::lock_guard<std::mutex> lock(trackMutex);
        if (newTrack == track.get())
            return;
    }
    // The engine switches first: if this throws, the member still names the track being sent.
    handler->ReplaceTrack(localId, newTrack);
    // The new track follows the producer's pause state.
    newTrack->set_enabled(!paused);
    std::lock_guard<std::mutex> lock(trackMutex);
    track = rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(newTrack);
}

void Producer::SetMaxSpatialLayer(uint8_t spatialLayer)
{
    if (closed)
        throw MediaSoupClientInvalidStateError("Producer closed");
    if (kind != "video")
        throw MediaSoupClientTypeError("not a video Producer");
    if (spatialLayer == maxSpatialLayer)
        return;
    // Stored only after the handler accepted it, so a failed call can be repeated and is not
    // skipped by the equality test above.
    handler->SetMaxSpatialLayer(localId, spatialLayer);
    maxSpatialLayer = spatialLayer;
}

rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> Producer::CurrentTrack() const
{
    // Copied out: the track's own calls run on the engine's signaling thread and must not wait
    // for this lock.
    std::lock_guard<std::mutex> lock(trackMutex);
    return track;
}

void Producer::TransportClosed()
{
    if (!MarkClosed())
        return;
    MSC_DEBUG("transport closed under producer %s", id.c_str());
    // Comes last, so nothing of the producer is read after the listener returns.
    listener->OnTransportClose(this);
}

bool Producer::MarkClosed()
{
    // exchange returns the old value: the first caller finds false and gets true back, while each
    // later one gets false and leaves the work alone.
    return !closed.exchange(true);
}
} // namespace mediasoupclient
