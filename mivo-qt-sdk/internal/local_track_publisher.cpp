/*
 * Takes a local track through the session and wraps the result in a handle. A publish sends the
 * track with its info, and the producer id that comes back becomes the handle's id; an empty one
 * means failure. A device switch keeps that producer, puts the new track on it and copies the old
 * handle's identity into a new one.
 */
#include "internal/local_track_publisher.h"

#include <api/peer_connection_interface.h>

#include "core/q_track_capturer_handle.h"
#include "internal/peer_track_model.h"
#include "internal/utf8_text.h"
#include "mivo/mivo_client.h"
#include "string_util.h"
#include "zorva_peer_track.h"

namespace zorva {

LocalTrackPublisher::LocalTrackPublisher(MivoClient* core)
    : m_core(core)
{
}

nlohmann::json LocalTrackPublisher::trackInfo(webrtc::MediaStreamTrackInterface& track, const LocalDevice& device,
                                              const QString& peerId)
{
    nlohmann::json info = {
        {"dn", toUtf8(device.name)},
        {"dt", toUtf8(device.type)},
        {"kind", track.kind()},
        {"peerId", toUtf8(peerId)},
    };
    if (track.kind() == webrtc::MediaStreamTrackInterface::kVideoKind) {
        info["w"] = device.size.width();
        info["h"] = device.size.height();
    }
    return info;
}

nlohmann::json LocalTrackPublisher::optionalObject(const QJsonObject* object)
{
    if (!object || object->isEmpty())
        return nullptr;
    // Parsing with exceptions turned off makes bad text come back as a discarded value instead of
    // a throw.
    return nlohmann::json::parse(toUtf8(mivo::StringUtil::jsonObjectToString(*object)), nullptr, false);
}

ZORVAPeerTrack* LocalTrackPublisher::publish(webrtc::MediaStreamTrackInterface& track, const LocalDevice& device,
                                             const QString& peerId,
                                             std::unique_ptr<std::vector<webrtc::RtpEncodingParameters>> encodings,
                                             nlohmann::json codecOptions, nlohmann::json codec)
{
    nlohmann::json info = trackInfo(track, device, peerId);
    // The session only borrows the encodings through a raw pointer, so they have to stay alive
    // until sendTrack returns.
    const std::string producerId =
        m_core->sendTrack(&track, info, encodings.get(), std::move(codecOptions), std::move(codec));
    encodings.reset();
    if (producerId.empty())
        return nullptr;
    // Built only once the producer id is known, because for a video the model asks the session for
    // that producer's layers.
    PeerTrackModel model(&track, producerId, m_core);
    model.fromJson(info);
    // The published info has no device id, so fromJson cannot supply it.
    model.deviceId = device.id;
    model.isMe = true;
    return new ZORVAPeerTrack(model);
}

ZORVAPeerTrack* LocalTrackPublisher::publishVideo(const LocalVideoSource& source, const LocalDevice& device,
                                                  const QString& peerId,
                                                  std::unique_ptr<std::vector<webrtc::RtpEncodingParameters>> encodings,
                                                  nlohmann::json codecOptions, nlohmann::json codec)
{
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track =
        MivoClient::getPeerConnectionFactory()->CreateVideoTrack(toUtf8(device.id), source.track);
    ZORVAPeerTrack* handle =
        publish(*track, device, peerId, std::move(encodings), std::move(codecOptions), std::move(codec));
    // Without a handle nothing here keeps the source, so its capture is stopped; the source object
    // itself is not deleted.
    if (!handle) {
        source.capture->stopCapture();
        return nullptr;
    }
    handle->keepSource(source.owner, source.sinks);
    return handle;
}

ZORVAPeerTrack* LocalTrackPublisher::switchTo(ZORVAPeerTrack& old, webrtc::MediaStreamTrackInterface& track,
                                              const QString& deviceId, QSize size, bool resumeInSession)
{
    const std::string producerId = toUtf8(old.getId());
    // Failure ends here with the old handle unchanged and no new one made.
    if (!m_core->switchTrack(producerId, &track))
        return nullptr;
    // The old handle's pause paused the producer, and the new track follows that state: the
    // switched device is published live, as its new handle says.
    if (resumeInSession)
        m_core->resumeTrack(producerId);
    return successor(old, track, deviceId, size);
}

ZORVAPeerTrack* LocalTrackPublisher::successor(ZORVAPeerTrack& old, webrtc::MediaStreamTrackInterface& track,
                                               const QString& deviceId, QSize size)
{
    // The empty id makes the constructor skip its layer query; the layer limits come from the old
    // handle instead.
    PeerTrackModel model(&track, std::string(), m_core);
    model.fromZORVAPeerTrack(&old);
    // Has to follow the copy from the old handle, which would otherwise overwrite the new device
    // id and size. For audio the copied size stays.
    model.deviceId = deviceId;
    if (track.kind() == webrtc::MediaStreamTrackInterface::kVideoKind) {
        model.width = size.width();
        model.height = size.height();
    }
    return new ZORVAPeerTrack(model);
}

} // namespace zorva
