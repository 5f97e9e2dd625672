/*
 * Fills a track's description from three places: the WebRTC track and session in the constructor,
 * the JSON track info of a publish, or an existing handle. Later calls overwrite what earlier ones
 * set, so their order decides which value stays.
 */
#include "internal/peer_track_model.h"

#include "internal/utf8_text.h"
#include "json_number.h"
#include "mivo/mivo_client.h"
#include "zorva_peer_track.h"

PeerTrackModel::PeerTrackModel(webrtc::MediaStreamTrackInterface* track, std::string id,
                               zorva::MivoClient* core)
    : track(track), id(zorva::fromUtf8(id)), core(core)
{
    if (track)
        kind = zorva::fromUtf8(track->kind());
    // In this body id is the UTF-8 parameter, not the member of the same name. Without an id or a
    // session there is no producer to ask about.
    if (kind == "video" && !id.empty() && core) {
        nlohmann::json layers = core->getMaxPreferredLayers(id);
        // A layer the answer does not name counts as 1.
        maxSpatialLayers = layers.value("spatialLayer", 1);
        maxTemporalLayers = layers.value("temporalLayer", 1);
    }
}

void PeerTrackModel::fromJson(nlohmann::json info)
{
    // Anything but an object changes nothing, and a key that is absent leaves its field as it was.
    if (!info.is_object())
        return;
    auto readText = [&info](const char* key, QString& target) {
        if (info.contains(key))
            target = zorva::fromUtf8(info[key].get<std::string>());
    };
    // Another peer's numbers, through the one range-checked reader: a value of the wrong type
    // throws json::type_error, a number an int cannot hold std::range_error; either refuses the
    // track info whole.
    auto readInt = [&info](const char* key, int& target) {
        if (!info.contains(key))
            return;
        if (info[key].is_number())
            target = zorva::requireIntegerMember<int>(info, key);
        else
            target = info[key].get<int>();
    };
    readText("peerId", peerId);
    readText("dt", deviceType);
    readText("dn", deviceName);
    readText("did", deviceId);
    readInt("w", width);
    readInt("h", height);
}

// The track and the session pointer are not copied; they stay those given to the constructor.
void PeerTrackModel::fromZORVAPeerTrack(ZORVAPeerTrack* other)
{
    id = other->getId();
    peerId = other->getPeerId();
    kind = other->getKind();
    deviceType = other->getDeviceType();
    deviceName = other->getDeviceName();
    deviceId = other->getDeviceId();
    isMe = other->isMe();
    maxSpatialLayers = other->getMaxSpatialLayer();
    maxTemporalLayers = other->getMaxTemporalLayer();
    width = other->getResolution().width();
    height = other->getResolution().height();
}
