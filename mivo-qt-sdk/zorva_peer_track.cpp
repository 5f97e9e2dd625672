// Plays one track into a widget and keeps the handle's state in step with the session. Three flags
// carry that state: playing, paused, and whether the session itself holds the track paused.
// startPlay, pause, resume and stop move between them, and resumeInSession is the shared way back
// for startPlay and resume. A video view is created on start, registered as a sink of the track,
// and can change containers without being registered again. Session calls go through the core
// pointer, which detach clears together with the track, so the closed check comes before either is
// used.
#define MSC_CLASS "zorva_peer_track"

#include "zorva_peer_track.h"

#include <algorithm>

#include <QVBoxLayout>
#include <QWidget>

#include <api/media_stream_interface.h>

#include "audio/audio_input_mixer.h"
#include "core/q_mivo_video_view.h"
#include "core/q_video_source.h"
#include "internal/local_device_types.h"
#include "internal/peer_track_model.h"
#include "internal/utf8_text.h"
#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client.h"

namespace {

// A layer count asked for by the application (from 1) as the server's layer index (from 0):
// anything outside 1 .. maximum - 1 means the maximum.
int serverLayer(int requested, int maximum)
{
    // With a maximum of 3, a request of 2 gives index 1, while 0, 3 and 7 all give index 2. A
    // maximum of 0 would give -1, which the clamp below turns into 0.
    int count = requested >= 1 && requested < maximum ? requested : maximum;
    return std::max(count - 1, 0);
}

} // namespace

// The starting flags differ by origin. The user's own audio counts as playing at once, so pause
// works without startPlay. A remote track starts paused in the session too, so its first startPlay
// resumes it there. The user's own video starts neither playing nor paused.
ZORVAPeerTrack::ZORVAPeerTrack(const PeerTrackModel& model)
    : id(model.id), track(model.track), core(model.core), peerId(model.peerId), kind(model.kind),
      deviceType(model.deviceType), deviceId(model.deviceId), deviceName(model.deviceName),
      me(model.isMe), playing(model.isMe && model.kind == "audio"), paused(!model.isMe),
      pausedInSession(!model.isMe), maxSpatialLayers(model.maxSpatialLayers),
      maxTemporalLayers(model.maxTemporalLayers), resolution(model.width, model.height)
{
}

ZORVAPeerTrack::~ZORVAPeerTrack() = default;

QString ZORVAPeerTrack::getId() const { return id; }
QString ZORVAPeerTrack::getPeerId() const { return peerId; }
QString ZORVAPeerTrack::getKind() const { return kind; }
QString ZORVAPeerTrack::getDeviceType() const { return deviceType; }
QString ZORVAPeerTrack::getDeviceId() const { return deviceId; }
QString ZORVAPeerTrack::getDeviceName() const { return deviceName; }
QSize ZORVAPeerTrack::getResolution() const { return resolution; }
bool ZORVAPeerTrack::isMe() const { return me; }
bool ZORVAPeerTrack::isPlaying() const { return playing; }
bool ZORVAPeerTrack::isPaused() const { return paused; }
bool ZORVAPeerTrack::isMirror() const { return mirror; }
ZScaleType ZORVAPeerTrack::getScaleType() const { return scaleType; }
int ZORVAPeerTrack::getMaxSpatialLayer() const { return maxSpatialLayers; }
int ZORVAPeerTrack::getMaxTemporalLayer() const { return maxTemporalLayers; }

bool ZORVAPeerTrack::isClosed() const
{
    return trackClosed();
}

int ZORVAPeerTrack::getScore() const
{
    if (!core)
        return 0;
    // The score's round trip is answered on the client thread: asked there it would never come.
    if (zorva::MivoClient::onClientThread()) {
        MSC_ERROR("getScore refused: called on the SDK's client thread; call it on the thread the handle "
                  "lives in (the application's): connect to the client's signals with Qt::AutoConnection "
                  "or Qt::QueuedConnection, not Qt::DirectConnection");
        return 0;
    }
    return core->getTrackScore(zorva::toUtf8(id));
}

// A true answer also means core is not null, so callers use core afterwards without checking it.
bool ZORVAPeerTrack::usable(const char* operation) const
{
    if (!trackClosed())
        return true;
    MSC_ERROR("%s fail: The track is closed", operation);
    return false;
}

bool ZORVAPeerTrack::trackClosed() const
{
    return !core || core->isTrackClosed(zorva::toUtf8(id));
}

bool ZORVAPeerTrack::isLocalMic() const
{
    return me && deviceType == zorva::kMicDevice;
}

bool ZORVAPeerTrack::isVideo() const
{
    return kind == "video";
}

bool ZORVAPeerTrack::detach()
{
    // Must run before track and core are cleared: removeView needs them to choose between leaving
    // the track and leaving the source.
    if (isVideo() && view)
        removeView();
    // Read before the reset below, since the caller needs the old value.
    const bool wasPausedInSession = pausedInSession;
    playing = false;
    paused = true;
    pausedInSession = false;
    track = nullptr;
    core = nullptr;
    return wasPausedInSession;
}

void ZORVAPeerTrack::keepSource(QObject* owner, QVideoSource* sinks)
{
    sourceOwner = owner;
    sourceSinks = sinks;
}

// The track passed the view on to its source when it registered it; a released track does not
// take it back, so its source, still capturing, would hand its next picture to a deleted view.
void ZORVAPeerTrack::removeView()
{
    if (track && !trackClosed())
        static_cast<webrtc::VideoTrackInterface*>(track)->RemoveSink(view);
    else if (me && sourceOwner && sourceSinks)
        sourceSinks->RemoveSink(view);
    takeViewOut();
    view->deleteLater();
    // Cleared by hand because deleteLater only queues the deletion; until it runs, the guarded
    // pointer would still show the old view.
    view = nullptr;
}

void ZORVAPeerTrack::startPlay(QWidget* parent, ZScaleType scaleType, bool mirror)
{
    // Its WebRTC track may be released already: nothing may touch it, and nothing plays.
    if (!usable("startPlay"))
        return;
    // A paused track still counts as playing, so this path can move its view but does not resume
    // it; that takes resume().
    if (playing) {
        if (isVideo() && parent && view && view->parentWidget() != parent)
            replaceRenderView(parent, scaleType, mirror);
        return;
    }
    // Stored before the view exists, because putViewInto reads both members.
    this->scaleType = scaleType;
    this->mirror = mirror;
    if (isVideo() && !parent) {
        MSC_ERROR("startPlay view param is null");
        return;
    }
    if (paused)
        resumeInSession();
    if (isVideo())
        createView(parent);
    playing = true;
    paused = false;
}

void ZORVAPeerTrack::createView(QWidget* parent)
{
    view = new QMivoVideoView(parent);
    putViewInto(parent);
    view->resume();
    if (track)
        static_cast<webrtc::VideoTrackInterface*>(track)->AddOrUpdateSink(view, rtc::VideoSinkWants());
}

void ZORVAPeerTrack::putViewInto(QWidget* parent)
{
    // Qt hides a widget when its parent changes, hence the show() at the end.
    view->setParent(parent);
    view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    view->setScaleType(scaleType);
    view->setMirror(mirror);
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    parent->setLayout(layout);
    view->show();
}

void ZORVAPeerTrack::takeViewOut()
{
    // Read first: once the parent is reset, the container can no longer be reached from the view.
    QWidget* container = view->parentWidget();
    QLayout* layout = container ? container->layout() : nullptr;
    view->setParent(nullptr);
    if (layout) {
        layout->removeWidget(view);
        // A QWidget accepts a new layout only when it has none, so deleting this one lets the same
        // container be used for a later start.
        delete layout;
    }
}

void ZORVAPeerTrack::replaceRenderView(QWidget* parent, ZScaleType scaleType, bool mirror)
{
    if (!view || !parent || !usable("replaceRenderView"))
        return;
    this->scaleType = scaleType;
    this->mirror = mirror;
    // Only the container changes; the view stays registered as a sink, so no new AddOrUpdateSink
    // is needed.
    takeViewOut();
    putViewInto(parent);
}

void ZORVAPeerTrack::stop()
{
    if (!playing)
        return;
    // A closed track has nothing left to pause: its view only leaves the container.
    if (!trackClosed())
        pause();
    if (isVideo() && view)
        removeView();
    // After pause() has run, paused stays true, which makes the next startPlay resume the track.
    playing = false;
}

void ZORVAPeerTrack::pause()
{
    if (!usable("pause"))
        return;
    if (!playing || paused)
        return;
    if (isLocalMic()) {
        AudioInputMixer* mixer = AudioInputMixer::processMixer();
        if (mixer) {
            mixer->setMicEnable(false);
            // Other sources (background music) keep the producer sending.
            if (mixer->getSourceNum() > 1) {
                // With two sources the handle is paused but pausedInSession stays false, so a
                // later resume only enables the microphone. With one source the code goes on to
                // pause the track in the session.
                paused = true;
                return;
            }
        }
    }
    if (isVideo() && view)
        view->pause();
    core->pauseTrack(zorva::toUtf8(id));
    pausedInSession = true;
    paused = true;
}

void ZORVAPeerTrack::resume()
{
    if (!usable("resume"))
        return;
    if (!playing || !paused)
        return;
    if (isVideo() && view)
        view->resume();
    resumeInSession();
    paused = false;
}

void ZORVAPeerTrack::resumeInSession()
{
    if (isLocalMic())
        if (AudioInputMixer* mixer = AudioInputMixer::processMixer())
            mixer->setMicEnable(true);
    if (pausedInSession) {
        core->resumeTrack(zorva::toUtf8(id));
        pausedInSession = false;
    }
}

void ZORVAPeerTrack::setPlayPreferredLayers(int spatialLayer, int temporalLayer)
{
    // The user's own tracks and audio return silently; only a closed remote video logs the error.
    if (me || !isVideo() || !usable("setPlayPreferredLayers"))
        return;
    // With maxima of 3 and 3, a request of (1, 0) is sent as (0, 2).
    core->setPlayPreferredLayers(serverLayer(spatialLayer, maxSpatialLayers),
                                 serverLayer(temporalLayer, maxTemporalLayers), zorva::toUtf8(id));
}

void ZORVAPeerTrack::setScaleType(ZScaleType scaleType)
{
    // Kept even without a view, but a startPlay that begins playback replaces it with its own
    // argument.
    this->scaleType = scaleType;
    if (view)
        view->setScaleType(scaleType);
}

void ZORVAPeerTrack::setMirror(bool mirror)
{
    this->mirror = mirror;
    if (view)
        view->setMirror(mirror);
}
