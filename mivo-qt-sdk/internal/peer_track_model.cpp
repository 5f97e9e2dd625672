#define MSC_CLASS "peer_track_model"

#include "internal/peer_track_model.h"

#include <mediasoupclient/Logger.hpp>

#include "json_number.h"
#include "mivo/mivo_client.h"
#include "zorva_peer_track.h"

namespace {

QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace

PeerTrackModel::PeerTrackModel(webrtc::MediaStreamTrackInterface* track, std::string id,
                               zorva::MivoClient* core)
    : track(track), id(utf8(id)), core(core)
{
    if (track)
        kind = utf8(track->kind());
    if (kind == "video" && !id.empty() && core) {
        nlohmann::json layers = core->getMaxPreferredLayers(id);
        maxSpatialLayers = layers.value("spatialLayer", 1);
        maxTemporalLayers = layers.value("temporalLayer", 1);
    }
}

void PeerTrackModel::fromJson(nlohmann::json info)
{
    if (!info.is_object())
        return;
    auto readText = [&info](const char* key, QString& target) {
        if (info.contains(key))
            target = utf8(info[key].get<std::string>());
    };
    // Another peer's numbers, through the one range-checked reader: one an int cannot hold is
    // left out.
    auto readInt = [&info](const char* key, int& target) {
        if (!info.contains(key))
            return;
        if (std::optional<int> number = zorva::readInteger<int>(info[key]))
            target = *number;
        else
            MSC_WARN("track info \"%s\" is not an integer an int holds: left out", key);
    };
    readText("peerId", peerId);
    readText("dt", deviceType);
    readText("dn", deviceName);
    readText("did", deviceId);
    readInt("w", width);
    readInt("h", height);
}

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
