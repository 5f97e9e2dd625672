#pragma once

// The application's door into the SDK: one ZORVAClient per room connection.
//
// The static operations start and end the process-wide media machinery: init once before the
// first client, cleanup once after the last use of any client, logEnable at any time. A client
// joins and leaves a room and sends application messages; its signals report the room's events.
// None of them is emitted on the application's thread, so receivers living on the GUI thread get
// them queued. Remote track handles arriving with onPeerMediaJoined belong to the application
// (see zorva_peer_track.h).
//
// Thread affinity: every operation is called on the application's GUI thread, the thread the
// client lives in; the operations that wait for the server refuse, with a line saying so, when
// called on one of the SDK's own threads (a slot connected with Qt::DirectConnection). The signals
// are emitted on the SDK's own threads, except onPeerMediaExited and onRoomExited, which come on
// the client's thread once the SDK's own clean-up has run. A client used before init does nothing
// and writes why.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QAudio>

#include "q_audio_options.h"
#include "q_camera_source.h"
#include "q_desktop_capturer_source.h"
#include "q_desktop_share_options.h"
#include "q_rtp_encoding_parameters.h"
#include "zorva_peer_track.h"

class QMivoClientListener;
class IssuedHandles;
class QCameraTrackSource;
class QDesktopTrackSource;
class QAudioFileMixSource;
class QRoomRecord;
class QRoomRecordConfig;
class QWidget;

namespace webrtc {
class AudioDeviceModule;
class MediaStreamTrackInterface;
} // namespace webrtc
namespace zorva {
class MivoClient;
struct LocalVideoSource;
} // namespace zorva

class ZORVAClient : public QObject {
    Q_OBJECT
public:
    // Process-wide start-up with the credentials the room service issued: the audio device, the
    // media threads and factory, the session's logger and client thread.
    static void init(QString packageName, QString appId, QString appKey);
    static void cleanup();
    // true lets debug lines through, false keeps error lines only.
    static void logEnable(bool enable);

    ZORVAClient();
    ~ZORVAClient() override;

    // Joins the room at a ws:// or wss:// address; the outcome arrives as onRoomJoined.
    void joinRoom(QString url, QString roomId, QString peerId);
    // Closes the local tracks (the server is not told), then the connection; onRoomExited follows
    // when the room had been joined.
    void exitRoom();
    bool isJoined();
    // Whether the session may publish.
    bool mediaEnable();
    // The codecs of the room's media server, once a join has loaded them; empty before.
    QJsonArray getCodecCapability();
    void setMaxBitrate(int maxBitrate);

    // Records the window of the view, cropped to the view, with the room's audio (see
    // core/q_room_record.h). The target is a file path (".webm" is added when it does not end with
    // "webm") or a ws:// or wss:// address carrying its own query, to which "&peerId=<peer id>&action=upload"
    // is added and the recording streamed. A start that cannot record logs why and records nothing.
    void startRecord(QString target, const QRoomRecordConfig& config, QWidget* view);
    // Finishes the recording; nothing when none runs.
    void stopRecord();
    bool isRecording();
    // Sends the object to the other peers of the room ("broadcastMsg"); nothing while not connected.
    void sendMessage(const QJsonObject& message);
    // The handle of the published local track of a device type ("camera", "mic", "desktop"), or null.
    ZORVAPeerTrack* getTrack(QString deviceType);

    // ---- local media ----
    // Publishing answers the new handle, or null when nothing was published (not joined, not
    // allowed to publish, already published, a device or source that did not start, or refused by
    // the server). A switch answers the handle that replaces the old one on the same producer, or
    // null with the old one left as it was where it can. A handle that leaves the client (closed or
    // switched) is the application's, and answers closed from then on.
    //
    // The camera of the source, with its capture settings (they must be set). The codec and the
    // codec options are optional; the encodings are the simulcast layers (null: one).
    ZORVAPeerTrack* openCamera(const QCameraSource& source, QJsonObject* codec = nullptr,
                               QJsonObject* codecOptions = nullptr,
                               QList<QRtpEncodingParameters>* encodings = nullptr);
    ZORVAPeerTrack* switchCamera(const QCameraSource& source);
    void closeCamera();
    // The microphone of that name (QAudioDeviceInfo::deviceName()); an empty or unknown name takes
    // the device in use, published under the name of Qt's default input device.
    ZORVAPeerTrack* openMic(QString deviceName, const QAudioOptions& options, QJsonObject* codec = nullptr,
                            QJsonObject* codecOptions = nullptr);
    ZORVAPeerTrack* switchMic(QString deviceName);
    void closeMic();
    // Plays the room's audio on the output device of that name; an unknown name changes nothing.
    void switchLoudspeaker(QString deviceName);
    // The names of the microphones (QAudio::AudioInput) or loudspeakers (QAudio::AudioOutput) that
    // openMic, switchMic and switchLoudspeaker can open, in the audio device's order. Qt may list
    // more devices (those of its other audio back-ends), which these operations cannot use. Empty
    // before init and after cleanup.
    static QStringList audioDeviceNames(QAudio::Mode mode);
    // One screen or window, from an entry of getDesktopSources.
    ZORVAPeerTrack* shareDesktop(const QDesktopShareOptions& options,
                                 QList<QRtpEncodingParameters>* encodings = nullptr,
                                 QJsonObject* codecOptions = nullptr, QJsonObject* codec = nullptr);
    // Another screen or window (of another id) on the same producer.
    ZORVAPeerTrack* switchDesktop(const QDesktopShareOptions& options);
    void stopShareDesktop();
    // Closes the local track of a device type ("camera", "mic", "desktop"), telling the server
    // when notifyServer; nothing when none is published.
    void closeTrack(QString deviceType, bool notifyServer);
    // Whether the room is joined and this client may publish.
    bool produceCheck();
    // Mixes the audio file into the microphone's track; nothing while music plays already.
    void playBackgroundMusic(QString file);
    void stopBackgroundMusic();
    // The screens (type 1), the windows (type 2) or both, screens first (type 0), that can be
    // shared, each with a thumbnail and, for a window, its application's icon; other types list
    // nothing.
    QList<QDesktopCapturerSource> getDesktopSources(int type);

Q_SIGNALS:
    // 0 joined, otherwise the failure code.
    void onRoomJoined(int code);
    // Another peer's application message, as compact JSON text.
    void onMessage(QString msg);
    // A new remote track; the handle is the application's.
    void onPeerMediaJoined(ZORVAPeerTrack* peerTrack);
    // A remote track has ended; it is stopped, and the application may delete it now. Emitted on
    // the client's thread once the SDK has stopped the handle and closed its consumer.
    void onPeerMediaExited(ZORVAPeerTrack* peerTrack);
    // The server now lets this peer publish.
    void onMediaEnable(QString kind);
    // The server has withdrawn the right to publish. By the time the application's queued slots
    // run, the client has stopped the devices whose producers the session closed: their handles
    // answer closed, their previews have left their containers, and stopping them does nothing.
    void onMediaDisable();
    // The number of peers in the room.
    void onPeerTotalNum(int num);
    // The room has been left after a successful join; every remote handle is stopped and the local
    // tracks are closed, and the application may delete them now. Emitted on the client's thread
    // after that clean-up.
    void onRoomExited();

private:
    friend class QMivoClientListener;

    // A published local track: its handle (guarded: the application may delete it early) and its
    // producer id, which closes it whatever became of the handle.
    struct LocalTrack {
        QPointer<ZORVAPeerTrack> handle;
        QString producerId;
    };

    // The process's audio device module, set by init (for the device operations).
    static webrtc::AudioDeviceModule* audioDeviceModule();
    // Whether init has run; otherwise writes why the operation does nothing.
    static bool initialised(const char* operation);
    // "client" or "media" when the caller runs on one of the SDK's own threads, else null.
    static const char* sdkThreadName();
    // Whether the operation, which waits for the SDK's client thread, was called on one of the
    // SDK's own threads; then writes which thread to call it from.
    static bool calledOnSdkThread(const char* operation);
    // The live handle of a published device type, or null.
    ZORVAPeerTrack* localHandle(const QString& deviceType) const;
    // Keeps a new local handle as the device type's and answers it; nothing for null.
    ZORVAPeerTrack* keepLocalTrack(const QString& deviceType, ZORVAPeerTrack* handle);
    // Whether a publish of the device type may go on: produceCheck, and the device not published
    // yet (else the line given).
    bool mayPublish(const QString& deviceType, const char* publishedLine);
    // Every handle this client gave out answers closed from now on and does nothing.
    void detachIssuedHandles();
    // closeCamera, closeMic and stopShareDesktop: the operation's close of its device type, telling
    // the server.
    void closeDevice(const char* operation, const QString& deviceType);
    // Stops what feeds the device type's track: the camera's or the desktop's source, or the
    // microphone in the input mixer.
    void stopLocalSource(const QString& deviceType);
    // Closes the local track of a device type: stops its handle, stops its source, closes its
    // producer (telling the server when notifyServer) and forgets the handle, which is then the
    // application's. Nothing when none is published.
    void closeLocalTrack(const QString& deviceType, bool notifyServer);
    // The microphone, camera and desktop tracks closed without telling the server, whatever the
    // right to publish.
    void forgetLocalTracks();
    // After the room has gone: the local tracks and the background music.
    void closeLocalMedia();
    // After the session closed the producers because the server withdrew publishing (a queued
    // slot of onMediaDisable): each device whose producer is gone stops as a close would stop it
    // (its handle given up, so its preview leaves the source, and the source stopped), without
    // telling the server; the handles stay in localTracks, closed, until their devices are closed.
    void releaseWithdrawnLocalMedia();
    // Takes the background music out of the microphone path and deletes it, when it plays.
    void removeBackgroundMusic();
    // Selects the recording device of that name; answers the name the microphone is published
    // under (Qt's default input device when none has the name).
    QString selectMicrophone(const QString& deviceName);
    // The switch's common part: the old handle of the device type gives its track up, the
    // producer sends the new track, and the new handle takes the old one's place.
    ZORVAPeerTrack* switchLocalTrack(const QString& deviceType, webrtc::MediaStreamTrackInterface* track,
                                     const QString& deviceId, QSize size);
    // The switch of a camera or desktop onto its started new source; null, the source deleted,
    // when the producer is gone.
    ZORVAPeerTrack* switchVideoTrack(const QString& deviceType, const zorva::LocalVideoSource& next,
                                     const QString& deviceId, QSize size);
    // Stops the recording, when one runs, and deletes its recorder at once or (later) from the
    // event loop.
    void endRecording(bool deferred);

    QString peerId;
    zorva::MivoClient* core;
    // The published local tracks by device type.
    QMap<QString, LocalTrack>* localTracks;
    QMivoClientListener* listener;
    // Every handle given out, local and remote, to detach when the client goes.
    IssuedHandles* issuedHandles;
    // The recording that runs, or null.
    QRoomRecord* recorder = nullptr;
    QCameraTrackSource* cameraSource = nullptr;
    QDesktopTrackSource* desktopSource = nullptr;
    // The options last given to openMic.
    QAudioOptions audioOptions;
    QAudioFileMixSource* backgroundMusicSource = nullptr;
};
