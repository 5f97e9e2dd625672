#pragma once

// The record every ZORVAPeerTrack is built from: the track's WebRTC object, its ids, and what the
// track info published with it says about its peer and device.
//
// Thread affinity: built and read on one thread (the media thread for a remote track, the GUI
// thread for a local one), only while a handle is being built.

#include <string>

#include <QString>

#include <api/media_stream_interface.h>
#include <nlohmann/json.hpp>

class ZORVAPeerTrack;

namespace zorva {
class MivoClient;
}

class PeerTrackModel {
public:
    // The kind comes from the track; a video track with an id asks the session for its most layers.
    PeerTrackModel(webrtc::MediaStreamTrackInterface* track, std::string id, zorva::MivoClient* core);

    // Reads "peerId", "dt", "dn", "did", "w" and "h" of a track info object; anything that is not
    // an object is ignored. A value of the wrong type throws nlohmann::json::type_error.
    void fromJson(nlohmann::json info);
    // Copies the identity, layer counts and resolution of an existing handle.
    void fromZORVAPeerTrack(ZORVAPeerTrack* track);

    webrtc::MediaStreamTrackInterface* track;
    QString id;
    QString peerId;
    QString kind;
    QString deviceType;
    QString deviceName;
    QString deviceId;
    bool isMe = false;
    int maxSpatialLayers = 1;
    int maxTemporalLayers = 1;
    int width = -1;
    int height = -1;
    zorva::MivoClient* core;
};
