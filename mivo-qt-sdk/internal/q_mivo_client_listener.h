#pragma once

// Between the room session and ZORVAClient: it takes the session's listener reports and emits
// them as the facade's Qt signals, wraps every new remote track in a ZORVAPeerTrack, keeps the
// remote handles by consumer id, and cleans up after a peer's media or the whole room has gone,
// before the facade's signal for it is emitted.
//
// Thread affinity: the QObject lives on the thread that made the facade (the application's),
// where the clean-ups run, queued, and then emit onPeerMediaExited and onRoomExited. The other listener operations run on the session's threads (client, media and
// WebRTC's signaling thread) and emit there. Remote handles are moved to the application's thread
// as they are made. The handle map is guarded by m_mapMutex, held only for map operations;
// m_reportMutex keeps the exit reports and the joins in one order, so no handle is announced after
// the room exit of its connection has taken the handles over. Handles are held through guarded
// pointers, dereferenced only on the application's thread, where the application deletes them.

#include <mutex>
#include <string>
#include <vector>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include "mivo/mivo_client_listener.h"

class ZORVAClient;
class ZORVAPeerTrack;

namespace zorva {
class MivoClient;
}

class QMivoClientListener : public QObject, public zorva::MivoClientListener {
    Q_OBJECT
public:
    QMivoClientListener(ZORVAClient* client, zorva::MivoClient* core);
    ~QMivoClientListener() override;

    void onRoomJoined(int code) override;
    void onMessage(json data) override;
    void onPeerMediaJoined(std::string consumerId, const json& info,
                           webrtc::MediaStreamTrackInterface* track) override;
    void onPeerMediaExited(std::string consumerId) override;
    void onMediaEnable(std::string kind) override;
    void onMediaDisable() override;
    void onNetworkScore(int score) override;
    void onPeerTotalNum(int num) override;
    void onRoomExited() override;

    // Whether a remote audio track is playing.
    bool hasAudioPlaying();

private:
    using Handles = std::vector<QPointer<ZORVAPeerTrack>>;

    ZORVAPeerTrack* buildRemoteTrack(const std::string& consumerId, const json& info,
                                     webrtc::MediaStreamTrackInterface* track);
    // Whether the connection reporting now has had its room exit already.
    bool currentRoomExited();
    // The application's thread: the handle (when the application still has it) stopped, its
    // consumer closed without a server request, then onPeerMediaExited.
    void peerMediaEnded(const QString& consumerId, QPointer<ZORVAPeerTrack> handle);
    // The application's thread: the clean-up of the connection of that join generation (its local
    // media only while no later join has started, its remote handles stopped, its transports
    // closed), then onRoomExited.
    void roomEnded(unsigned generation, const Handles& handles);

    ZORVAClient* client;
    zorva::MivoClient* core;
    QMap<QString, QPointer<ZORVAPeerTrack>>* remoteTracks;
    // The join generation whose room exit was reported last, when one was.
    bool anyRoomExited = false;
    unsigned exitedGeneration = 0;
    std::mutex m_mapMutex;
    std::recursive_mutex m_reportMutex;
};
