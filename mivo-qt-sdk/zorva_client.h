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
// client lives in. The signals are emitted on the SDK's own threads.

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include "q_audio_options.h"
#include "zorva_peer_track.h"

class QMivoClientListener;
class QCameraTrackSource;
class QDesktopTrackSource;
class QAudioFileMixSource;
class QRoomRecord;
class QRoomRecordConfig;
class QWidget;

namespace webrtc {
class AudioDeviceModule;
}
namespace zorva {
class MivoClient;
}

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

Q_SIGNALS:
    // 0 joined, otherwise the failure code.
    void onRoomJoined(int code);
    // Another peer's application message, as compact JSON text.
    void onMessage(QString msg);
    // A new remote track; the handle is the application's.
    void onPeerMediaJoined(ZORVAPeerTrack* peerTrack);
    // A remote track has ended; it is stopped, and the application may delete it now.
    void onPeerMediaExited(ZORVAPeerTrack* peerTrack);
    // The server now lets this peer publish.
    void onMediaEnable(QString kind);
    // The server has withdrawn the right to publish.
    void onMediaDisable();
    // The number of peers in the room.
    void onPeerTotalNum(int num);
    // The room has been left after a successful join; every remote handle is stopped, and the
    // application may delete them now.
    void onRoomExited();

private:
    friend class QMivoClientListener;

    // The process's audio device module, set by init (for the device operations).
    static webrtc::AudioDeviceModule* audioDeviceModule();
    // Closes the local track of a device type: stops its handle, stops its source, closes its
    // producer (telling the server when notifyServer) and forgets the handle, which is then the
    // application's. Nothing when none is published.
    void closeLocalTrack(const QString& deviceType, bool notifyServer);
    // After the room has gone: the microphone, camera and desktop tracks and the background music.
    void closeLocalMedia();
    // Takes the background music out of the microphone path and deletes it, when it plays.
    void removeBackgroundMusic();
    // Stops the recording, when one runs, and deletes its recorder at once or (later) from the
    // event loop.
    void endRecording(bool deferred);

    QString peerId;
    zorva::MivoClient* core;
    // The published local tracks by device type.
    QMap<QString, ZORVAPeerTrack*>* localTracks;
    QMivoClientListener* listener;
    // The recording that runs, or null.
    QRoomRecord* recorder = nullptr;
    QCameraTrackSource* cameraSource = nullptr;
    QDesktopTrackSource* desktopSource = nullptr;
    // The options last given to openMic.
    QAudioOptions audioOptions;
    QAudioFileMixSource* backgroundMusicSource = nullptr;
};
