#pragma once

// The choices of a published video track: its codec and its simulcast encodings, in the types the
// room session takes.
//
// Thread affinity: none (pure conversions).

#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <api/rtp_parameters.h>
#include <nlohmann/json.hpp>

#include "q_rtp_encoding_parameters.h"

namespace mivo {

class VideoUtil {
public:
    // The caller's codec when it has a key; otherwise the first codec of `codecs` whose
    // "mimeType" is video/VP8 (any case); otherwise JSON null (publish without a codec). A caller's
    // codec that is no valid JSON text answers a discarded value (is_discarded()): nothing is to
    // be published with it.
    static nlohmann::json buildCodec(QJsonObject* codec, const QJsonArray& codecs);
    // A new vector, one WebRTC encoding per element in order, owned by the caller; null for a null
    // or empty list (publish without encodings).
    static std::vector<webrtc::RtpEncodingParameters>* buildEncodingsParam(QList<QRtpEncodingParameters>* encodings);
};

} // namespace mivo
