#pragma once

// The room session's callback interface. The application side implements it; the session never
// deletes its listener.
//
// Thread affinity: each operation says the thread it is called on.

#include <string>

#include <nlohmann/json.hpp>

namespace webrtc {
class MediaStreamTrackInterface;
}

namespace zorva {

class MivoClientListener {
public:
    using json = nlohmann::json;

    // Client thread (a failure found on the media thread is reported there): the join ended,
    // 0 on success, otherwise the failure code.
    virtual void onRoomJoined(int code) = 0;
    // Client thread: an application message of another peer.
    virtual void onMessage(json data) = 0;
    // Media thread: a remote producer was consumed; appData is its track info.
    virtual void onPeerMediaJoined(std::string consumerId, const json& appData,
                                   webrtc::MediaStreamTrackInterface* track) = 0;
    // Client thread, or WebRTC's signaling thread when a receive transport failed.
    virtual void onPeerMediaExited(std::string consumerId) = 0;
    // Media thread: the session may publish now.
    virtual void onMediaEnable(std::string kind) = 0;
    // Client thread: the session's producers and send transport were closed by the server.
    virtual void onMediaDisable() = 0;
    // Client thread.
    virtual void onNetworkScore(int score) = 0;
    // Client thread.
    virtual void onPeerTotalNum(int num) = 0;
    // Client thread: the connection closed after the room had been joined.
    virtual void onRoomExited() = 0;

protected:
    // Not deleted through this interface.
    ~MivoClientListener() = default;
};

} // namespace zorva
