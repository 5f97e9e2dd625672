#pragma once

// Between the room session and ZORVAClient: it takes the session's listener reports and emits
// them as the facade's Qt signals, wraps every new remote track in a ZORVAPeerTrack, keeps the
// remote handles by consumer id, and cleans up after a peer's media or the whole room has gone.
//
// Thread affinity: the QObject lives on the thread that made the facade (the GUI thread), where
// its two slots run, queued. The listener operations run on the session's threads (client,
// media and WebRTC's signaling thread) and emit there. The handle map is guarded by m_mapMutex,
// held only for map operations; m_reportMutex keeps the exit reports and the joins in one order
// with their emissions, so no handle is emitted after the room exit has handed them over.

#include <mutex>
#include <string>
#include <vector>

#include <QMap>
#include <QObject>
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
    // A new join starts: remote tracks are reported again (GUI thread).
    void roomJoining();

public Q_SLOTS:
    void peerMediaExited(ZORVAPeerTrack* peerTrack);
    void roomExited();

private:
    ZORVAPeerTrack* buildRemoteTrack(const std::string& consumerId, const json& info,
                                     webrtc::MediaStreamTrackInterface* track);

    ZORVAClient* client;
    zorva::MivoClient* core;
    QMap<QString, ZORVAPeerTrack*>* remoteTracks;
    // The handles the last room exit took out of the map, stopped by roomExited().
    std::vector<ZORVAPeerTrack*> exitedTracks;
    // Set by the room exit until the next join: no remote track is taken in or emitted.
    bool exited = false;
    std::mutex m_mapMutex;
    std::recursive_mutex m_reportMutex;
};
