/*
 * Turns parsed session descriptions into the JSON shapes the SFU works with. One path walks every
 * audio and video section and merges codecs and header extensions into capabilities; the other
 * takes a single section, usually found by mid, and reads its codecs, CNAME, SSRCs and rids. Both
 * paths build codec objects through the same helpers, so their parameters and feedback have the
 * same form. Nothing is kept between calls.
 */
#include "sdp/LocalSdp.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

using json = nlohmann::json;

namespace mediasoupclient::sdp {
namespace {
// The SFU's format writes numeric parameter values as numbers.
json ParameterValue(const std::string& text)
{
    // At most nine digits are converted, so the largest value, 999999999, fits an int. Text with
    // any other character, such as "42e01f" or "-1", stays a string, and so does empty text.
    if (!text.empty() && text.size() < 10 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::atoi(text.c_str());
    return text;
}

json CodecJson(const cricket::Codec& codec, const std::string& kind, size_t channels)
{
    json parameters = json::object();
    for (const auto& [key, value] : codec.params)
        parameters[key] = ParameterValue(value);
    json feedback = json::array();
    for (const auto& fb : codec.feedback_params.params())
        feedback.push_back({{"type", fb.id()}, {"parameter", fb.param()}});
    json out = {{"kind", kind},
                {"mimeType", kind + "/" + codec.name},
                {"preferredPayloadType", codec.id},
                {"clockRate", codec.clockrate},
                {"parameters", parameters},
                {"rtcpFeedback", feedback}};
    // A channel count is written only for audio; the 0 that video callers pass never reaches the
    // result.
    if (kind == "audio")
        out["channels"] = channels;
    return out;
}

// Gives an empty array when the section is neither audio nor video.
json MediaCodecs(const cricket::MediaContentDescription& media)
{
    json codecs = json::array();
    if (const auto* audio = media.as_audio()) {
        for (const auto& codec : audio->codecs())
            codecs.push_back(CodecJson(codec, "audio", codec.channels));
    } else if (const auto* video = media.as_video()) {
        for (const auto& codec : video->codecs())
            codecs.push_back(CodecJson(codec, "video", 0));
    }
    return codecs;
}

// Everything that is not audio is called video, so the caller must filter out other section types
// first.
const char* KindOf(const cricket::MediaContentDescription& media)
{
    return media.type() == cricket::MEDIA_TYPE_AUDIO ? "audio" : "video";
}
} // namespace

// The returned pointer belongs to the description and is valid only as long as it is.
const cricket::MediaContentDescription* FindMedia(
    const webrtc::SessionDescriptionInterface& description, const std::string& mid)
{
    const cricket::ContentInfo* content = description.description()->GetContentByName(mid);
    return content ? content->media_description() : nullptr;
}

json ExtractRtpCapabilities(const webrtc::SessionDescriptionInterface& description)
{
    json caps = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
    for (const auto& content : description.description()->contents()) {
        const auto* media = content.media_description();
        // Data sections carry no codecs, and KindOf would label them video.
        if (!media || (media->type() != cricket::MEDIA_TYPE_AUDIO && media->type() != cricket::MEDIA_TYPE_VIDEO))
            continue;
        const std::string kind = KindOf(*media);
        for (auto& codec : MediaCodecs(*media)) {
            // Several sections of one kind repeat the same codecs. Kind plus payload type
            // identifies an entry, and the first one found is kept.
            const bool known = std::any_of(caps["codecs"].begin(), caps["codecs"].end(), [&](const json& c) {
                return c["kind"] == kind && c["preferredPayloadType"] == codec["preferredPayloadType"];
            });
            if (!known)
                caps["codecs"].push_back(codec);
        }
        for (const auto& ext : media->rtp_header_extensions()) {
            // Extensions are matched by URI within a kind, so the id from the first section that
            // lists one wins.
            const bool known = std::any_of(
                caps["headerExtensions"].begin(), caps["headerExtensions"].end(),
                [&](const json& e) { return e["kind"] == kind && e["uri"] == ext.uri; });
            if (known)
                continue;
            caps["headerExtensions"].push_back({{"kind", kind},
                                                {"uri", ext.uri},
                                                {"preferredId", ext.id},
                                                {"preferredEncrypt", ext.encrypt},
                                                {"direction", "sendrecv"}});
        }
    }
    return caps;
}

json ExtractCodecs(const cricket::MediaContentDescription& media)
{
    json codecs = MediaCodecs(media);
    for (auto& codec : codecs) {
        // The value must be copied before the old key is erased.
        codec["payloadType"] = codec["preferredPayloadType"];
        codec.erase("preferredPayloadType");
        codec.erase("kind");
    }
    return codecs;
}

std::string GetCname(const cricket::MediaContentDescription& media)
{
    // The first stream with a CNAME decides; without one the result is empty.
    for (const auto& stream : media.streams()) {
        if (!stream.cname.empty())
            return stream.cname;
    }
    return "";
}

json GetSsrcEncodings(const cricket::MediaContentDescription& media)
{
    json encodings = json::array();
    for (const auto& stream : media.streams()) {
        std::vector<uint32_t> primaries;
        stream.GetPrimarySsrcs(&primaries);
        // Only primary SSRCs start an entry. With SSRCs 1111 and 2222 in one FID group, the result
        // is a single entry with ssrc 1111 and rtx ssrc 2222.
        for (uint32_t ssrc : primaries) {
            json encoding = {{"ssrc", ssrc}};
            uint32_t rtxSsrc{0};
            if (stream.GetFidSsrc(ssrc, &rtxSsrc))
                encoding["rtx"] = {{"ssrc", rtxSsrc}};
            encodings.push_back(encoding);
        }
    }
    return encodings;
}

// Rids keep the order of the streams and of each stream's own list.
std::vector<std::string> GetSendRids(const cricket::MediaContentDescription& media)
{
    std::vector<std::string> rids;
    for (const auto& stream : media.streams()) {
        for (const auto& rid : stream.rids())
            rids.push_back(rid.rid);
    }
    return rids;
}
} // namespace mediasoupclient::sdp
