#pragma once

// The handle of one audio or video track, the application's own (published) or another peer's:
// what the track is (ids, peer, kind, device), playing it into a widget, pausing and resuming it,
// the layers of a remote simulcast video, and its score.
//
// Remote handles come with ZORVAClient::onPeerMediaJoined; local ones from the publishing
// operations. Every handle lives on the thread of the client that gave it out, so both delete and
// deleteLater work. The application owns every handle it is given and deletes it after
// onPeerMediaExited or onRoomExited for a remote one, after closing or switching its device for a
// local one; by those moments the SDK has stopped it. A handle deleted earlier is simply gone for
// the SDK too. A handle that outlives its client (or ZORVAClient::cleanup) is detached: it answers
// closed, getScore 0, and every operation does nothing.
//
// On a closed track, startPlay, replaceRenderView, pause, resume and setPlayPreferredLayers write
// "<operation> fail: The track is closed" and change nothing.
//
// A container given to startPlay or replaceRenderView is a plain widget without a layout: the
// handle puts the view in it with a layout of its own, and the container must outlive the playing.
//
// Thread affinity: every operation on the application's GUI thread.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include "z_scale_type.h"

class QWidget;
class QMivoVideoView;
class QVideoSource;
class PeerTrackModel;

namespace webrtc {
class MediaStreamTrackInterface;
}
namespace zorva {
class LocalTrackPublisher;
class MivoClient;
} // namespace zorva

class ZORVAPeerTrack : public QObject {
    Q_OBJECT
public:
    // Built by the SDK only.
    explicit ZORVAPeerTrack(const PeerTrackModel& model);
    ~ZORVAPeerTrack() override;

    // The producer id of a local track, the consumer id of a remote one.
    QString getId() const;
    QString getPeerId() const;
    // "audio" or "video".
    QString getKind() const;
    // "camera", "mic" or "desktop".
    QString getDeviceType() const;
    QString getDeviceId() const;
    QString getDeviceName() const;
    // The publisher's capture size; (-1, -1) when none is known (audio).
    QSize getResolution() const;
    bool isMe() const;
    bool isPlaying() const;
    bool isPaused() const;
    bool isMirror() const;
    ZScaleType getScaleType() const;
    int getMaxSpatialLayer() const;
    int getMaxTemporalLayer() const;
    // True once the session no longer holds the track.
    bool isClosed() const;
    // The track's score from the server (blocks until it answers); 0 when it cannot be had.
    int getScore() const;

    // Starts playing: a remote track is resumed on the server; a video is drawn into `parent`.
    // Already playing, a video moves to another `parent`; anything else does nothing.
    void startPlay(QWidget* parent, ZScaleType scaleType = ScaleFit, bool mirror = false);
    // Moves the playing video's view into another container.
    void replaceRenderView(QWidget* parent, ZScaleType scaleType, bool mirror);
    // Stops playing (pausing the track) and removes the view.
    void stop();
    void pause();
    void resume();
    // The layers of a remote video, counted from 1; 0, negative or too large values mean the most.
    void setPlayPreferredLayers(int spatialLayer, int temporalLayer);
    void setScaleType(ZScaleType scaleType);
    void setMirror(bool mirror);

private:
    friend class ZORVAClient;
    friend class IssuedHandles;
    friend class zorva::LocalTrackPublisher;

    // Gives the track up for good, when the client switches its device: stops playing without
    // pausing the track in the session (the producer goes on with the next handle's track) and
    // forgets the track and the session, so that the handle answers closed and touches neither
    // again. Answers whether this handle's pause had paused the track in the session.
    bool detach();
    // The capture source of a local video track: its owner (guarded, since the client deletes
    // sources) and the video source whose sinks the view joins through the track.
    void keepSource(QObject* owner, QVideoSource* sinks);
    // Takes the view off what it is a sink of, out of its container, and deletes it later. A track
    // the session no longer holds may be released already, while its source goes on capturing: then
    // the view leaves the source itself.
    void removeView();
    bool trackClosed() const;
    // Whether the track may be touched: a closed one writes "<operation> fail: The track is
    // closed" and answers false.
    bool usable(const char* operation) const;
    bool isLocalMic() const;
    bool isVideo() const;
    // Undoes what pause() did: the microphone back in the mixer, the track resumed in the session
    // when pause() paused it there.
    void resumeInSession();
    void createView(QWidget* parent);
    void putViewInto(QWidget* parent);
    // Takes the view out of its container, deleting the container's layout.
    void takeViewOut();

    QString id;
    webrtc::MediaStreamTrackInterface* track;
    zorva::MivoClient* core;
    QString peerId;
    QString kind;
    QString deviceType;
    QString deviceId;
    QString deviceName;
    // Guarded: a container deleted too early takes its child view with it.
    QPointer<QMivoVideoView> view;
    QPointer<QObject> sourceOwner;
    QVideoSource* sourceSinks = nullptr;
    bool me;
    bool playing;
    bool paused;
    // Whether pause() paused the track in the session (a microphone paused while other sources
    // were mixed in keeps sending them, and its resume must not resume what it did not pause).
    bool pausedInSession = false;
    ZScaleType scaleType = ScaleFit;
    bool mirror = false;
    int maxSpatialLayers;
    int maxTemporalLayers;
    QSize resolution;
};
