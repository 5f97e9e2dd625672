#pragma once

// Reads what this engine wrote in its own session descriptions (parsed by WebRTC's SDP parser):
// codecs and header extensions as RTP capabilities, and a sender's SSRCs, rids and CNAME.
//
// Thread affinity: pure functions on descriptions owned by the caller, any thread.

#include <api/jsep.h>
#include <nlohmann/json.hpp>
#include <pc/session_description.h>

#include <string>
#include <vector>

namespace mediasoupclient::sdp {
// The media description of the m-section with this mid; null when absent.
const cricket::MediaContentDescription* FindMedia(
    const webrtc::SessionDescriptionInterface& description, const std::string& mid);

// Codecs ({kind, mimeType, preferredPayloadType, clockRate, channels, parameters, rtcpFeedback})
// and header extensions ({kind, uri, preferredId, preferredEncrypt, direction}) of every audio and
// video m-section, without duplicates.
nlohmann::json ExtractRtpCapabilities(const webrtc::SessionDescriptionInterface& description);

// The codecs of one m-section in the SFU's RTP parameters form (payloadType instead of
// preferredPayloadType).
nlohmann::json ExtractCodecs(const cricket::MediaContentDescription& media);

std::string GetCname(const cricket::MediaContentDescription& media);
// One entry per sent stream: {"ssrc", "rtx": {"ssrc"}} from the SSRCs and FID groups.
nlohmann::json GetSsrcEncodings(const cricket::MediaContentDescription& media);
std::vector<std::string> GetSendRids(const cricket::MediaContentDescription& media);
} // namespace mediasoupclient::sdp
