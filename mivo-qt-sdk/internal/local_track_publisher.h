#pragma once

// Publishes the application's own tracks through the room session and builds their handles: the
// track info each publish carries as its producer's app data, the optional codec options, the
// handle of a published track, the publish of a started camera or desktop source, and the handle
// that takes an old one's place when the device of a published track is switched (the producer
// stays, only its track changes).
//
// Thread affinity: the GUI thread (publishing blocks until the server has answered).

#include <memory>
#include <vector>

#include <QJsonObject>
#include <QSize>
#include <QString>

#include <api/media_stream_interface.h>
#include <api/rtp_parameters.h>
#include <nlohmann/json.hpp>

class QObject;
class QTrackCapturerHandle;
class QVideoSource;
class ZORVAPeerTrack;

namespace zorva {

class MivoClient;

// What a local track says about its device.
struct LocalDevice {
    QString type;       // one of local_device_types.h
    QString name;       // published as "dn"
    QString id;         // the handle's device id (also the WebRTC track's id)
    QSize size{-1, -1}; // the capture size of a video ("w", "h"); none for audio
};

// A started camera or desktop source as the publish and switch paths take it: the WebRTC source
// its track is made on, the capture that stops when the track is refused, the object the handle
// guards (and that is deleted with the source) and the video source its previews join.
struct LocalVideoSource {
    webrtc::VideoTrackSourceInterface* track;
    QTrackCapturerHandle* capture;
    QObject* owner;
    QVideoSource* sinks;

    template <typename Source>
    static LocalVideoSource of(Source* source)
    {
        return {source, source, source, source->source()};
    }
};

class LocalTrackPublisher {
public:
    explicit LocalTrackPublisher(MivoClient* core);

    // {"dn", "dt", "kind", "peerId"} and, for a video, "w" and "h".
    static nlohmann::json trackInfo(webrtc::MediaStreamTrackInterface& track, const LocalDevice& device,
                                    const QString& peerId);
    // The object as a JSON value; JSON null (none) for a null pointer or an object without keys;
    // a discarded value (is_discarded()) for an object that is no valid JSON text.
    static nlohmann::json optionalObject(const QJsonObject* object);

    // Publishes the track; its handle (the producer id as its id), or null when the session
    // refused it or failed. The encodings are released once the session has returned.
    ZORVAPeerTrack* publish(webrtc::MediaStreamTrackInterface& track, const LocalDevice& device, const QString& peerId,
                            std::unique_ptr<std::vector<webrtc::RtpEncodingParameters>> encodings,
                            nlohmann::json codecOptions, nlohmann::json codec);

    // Publishes a video track made on the started source, with the device id as the track's id:
    // its handle, which keeps the source, or null, with the source stopped, when the session
    // refused it or failed.
    ZORVAPeerTrack* publishVideo(const LocalVideoSource& source, const LocalDevice& device, const QString& peerId,
                                 std::unique_ptr<std::vector<webrtc::RtpEncodingParameters>> encodings,
                                 nlohmann::json codecOptions, nlohmann::json codec);

    // Makes the old handle's producer send the track (resuming the producer in the session when
    // resumeInSession) and answers the successor handle; null when the session no longer holds
    // the producer.
    ZORVAPeerTrack* switchTo(ZORVAPeerTrack& old, webrtc::MediaStreamTrackInterface& track, const QString& deviceId,
                             QSize size, bool resumeInSession);
    // The handle of the new track of a switched device: the old handle's identity (its id stays
    // the producer id, its device name the one published), the new device id and, for a video, the
    // new capture size.
    ZORVAPeerTrack* successor(ZORVAPeerTrack& old, webrtc::MediaStreamTrackInterface& track, const QString& deviceId,
                              QSize size);

private:
    MivoClient* m_core;
};

} // namespace zorva
