/*
 * Converts the Qt-side codec and encoding choices into nlohmann and WebRTC types. A codec crosses
 * as text: Qt serialises the object and nlohmann parses it again. Encodings are copied field by
 * field, and a field whose QVariant is null keeps the value WebRTC's constructor gave it.
 */
#include "internal/video_util.h"

#include "internal/utf8_text.h"
#include "string_util.h"

namespace mivo {

namespace {

// A discarded value when the text Qt writes is no JSON the session can take (a lone surrogate).
nlohmann::json toJson(const QJsonObject& object)
{
    // The false turns parse exceptions off; with the default, bad text would throw here.
    return nlohmann::json::parse(zorva::toUtf8(StringUtil::jsonObjectToString(object)), nullptr, false);
}

bool isVp8(const QJsonObject& codec)
{
    // A mimeType that is not a string reads as an empty string and so does not match.
    return codec.contains("mimeType") &&
           codec.value("mimeType").toString().compare("video/vp8", Qt::CaseInsensitive) == 0;
}

webrtc::RtpEncodingParameters toWebRtc(const QRtpEncodingParameters& encoding)
{
    webrtc::RtpEncodingParameters converted;
    converted.active = encoding.getActive();
    // toInt() on a null QVariant gives 0, so without these checks an unset limit would become an
    // explicit 0.
    if (!encoding.getMaxBitrateBps().isNull())
        converted.max_bitrate_bps = encoding.getMaxBitrateBps().toInt();
    if (!encoding.getMinBitrateBps().isNull())
        converted.min_bitrate_bps = encoding.getMinBitrateBps().toInt();
    if (!encoding.getNumTemporalLayers().isNull())
        converted.num_temporal_layers = encoding.getNumTemporalLayers().toInt();
    if (!encoding.getMaxFramerate().isNull())
        converted.max_framerate = static_cast<double>(encoding.getMaxFramerate().toInt());
    if (!encoding.getScaleResolutionDownBy().isNull())
        converted.scale_resolution_down_by = static_cast<double>(encoding.getScaleResolutionDownBy().toInt());
    return converted;
}

} // namespace

nlohmann::json VideoUtil::buildCodec(QJsonObject* codec, const QJsonArray& codecs)
{
    // The caller's codec wins without being looked up in the list.
    if (codec && !codec->isEmpty())
        return toJson(*codec);
    for (const QJsonValue& element : codecs)
        if (isVp8(element.toObject()))
            return toJson(element.toObject());
    // Becomes JSON null, which is_discarded() does not report, so callers can tell "no codec" from
    // "bad codec".
    return nullptr;
}

std::vector<webrtc::RtpEncodingParameters>* VideoUtil::buildEncodingsParam(QList<QRtpEncodingParameters>* encodings)
{
    if (!encodings || encodings->isEmpty())
        return nullptr;
    auto* converted = new std::vector<webrtc::RtpEncodingParameters>();
    converted->reserve(static_cast<size_t>(encodings->size()));
    for (const QRtpEncodingParameters& encoding : *encodings)
        converted->push_back(toWebRtc(encoding));
    return converted;
}

} // namespace mivo
