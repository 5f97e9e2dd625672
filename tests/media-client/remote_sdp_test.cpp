// The SFU's side of the negotiation as written by the library, read back with WebRTC's parser.

#include "sdp/RemoteSdp.hpp"

#include <api/jsep.h>
#include <p2p/base/transport_description.h>
#include <pc/session_description.h>

#include <gtest/gtest.h>

using json = nlohmann::json;
using mediasoupclient::sdp::RemoteMediaSection;
using mediasoupclient::sdp::RemoteSdp;

namespace {

// The iceLite flag here is what the answer test reads back as ICEMODE_LITE, and the username
// fragment is compared literally there, so a change to either needs the matching expectation
// changed too.
const json kIce = {{"usernameFragment", "ufrag1234567890"}, {"password", "password1234567890abcdef"}, {"iceLite", true}};
const json kCandidates = json::array(
    {{{"foundation", "udpcandidate"}, {"ip", "127.0.0.1"}, {"port", 40001}, {"priority", 1076558079}, {"protocol", "udp"}, {"type", "host"}},
     {{"foundation", "tcpcandidate"}, {"ip", "127.0.0.1"}, {"port", 40002}, {"priority", 1076302079}, {"protocol", "tcp"}, {"tcpType", "passive"}, {"type", "host"}}});
const std::string kSha256 =
    "E4:9B:12:94:D2:1C:99:AE:31:59:D3:9C:18:19:0F:F0:68:C3:8C:47:3F:B2:7F:3D:13:42:74:43:57:95:04:85";
// Two fingerprints are offered with SHA-256 second, so the answer test can tell that this entry
// reaches the parsed description rather than merely the first one listed. The "auto" role has no
// fixed DTLS side: the tests expect it to read back as passive in an answer and as actpass in an
// offer.
const json kDtls = {{"role", "auto"},
                    {"fingerprints",
                     {{{"algorithm", "sha-1"}, {"value", "6E:7B:BF:36:2F:44:05:B0:DA:0E:27:A3:B0:B4:70:20:2A:FD:31:9C"}},
                      {{"algorithm", "sha-256"}, {"value", kSha256}}}}};

// The minptime parameter belongs to the codec itself. The answer test looks for it next to the
// values that come from codecOptions, which shows that applying the options keeps the parameters
// already there.
const json kOpus = {{"mimeType", "audio/opus"}, {"payloadType", 111}, {"clockRate", 48000}, {"channels", 2}, {"parameters", {{"minptime", 10}}}, {"rtcpFeedback", {{{"type", "transport-cc"}, {"parameter", ""}}}}};
const json kVp8 = {{"mimeType", "video/VP8"}, {"payloadType", 96}, {"clockRate", 90000}, {"parameters", json::object()}, {"rtcpFeedback", {{{"type", "nack"}, {"parameter", "pli"}}}}};
// The apt value must equal the payload type of kVp8, 96, because it names the codec whose packets
// this one retransmits.
const json kVp8Rtx = {{"mimeType", "video/rtx"}, {"payloadType", 97}, {"clockRate", 90000}, {"parameters", {{"apt", 96}}}, {"rtcpFeedback", json::array()}};

// Builds the least a section needs: codecs and one header extension, with no encodings, RTCP data,
// stream ids or codec options. Tests add those to the returned copy, so one case cannot affect
// another.
RemoteMediaSection section(const std::string& mid, const std::string& kind, json codecs,
                           RemoteMediaSection::State state = RemoteMediaSection::State::Active)
{
    RemoteMediaSection s;
    s.mid = mid;
    s.kind = kind;
    s.state = state;
    // The brace depth matters: headerExtensions has to become an array holding one object, and
    // with one pair of braces fewer nlohmann::json would build the object itself.
    s.rtpParameters = {{"codecs", codecs},
                       {"headerExtensions", {{{"uri", "urn:ietf:params:rtp-hdrext:sdes:mid"}, {"id", 9}}}}};
    return s;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void. A failed parse is therefore recorded together with the parser's message and the full SDP,
// and null is returned, so callers must ASSERT the result before dereferencing it.
std::unique_ptr<webrtc::SessionDescriptionInterface> parse(webrtc::SdpType type, const std::string& sdp)
{
    webrtc::SdpParseError error;
    auto description = webrtc::CreateSessionDescription(type, sdp, &error);
    EXPECT_TRUE(description) << error.description << " at " << error.line << "\n"
                             << sdp;
    return description;
}

// Reads the first codec of the section only, so a retransmission codec listed after it is not
// looked at. The mid must exist in the description, and a section that is not audio is taken as
// video. The map is returned by value, so indexing a missing key yields an empty string and a
// failed comparison, not a crash.
std::map<std::string, std::string> paramsOf(const webrtc::SessionDescriptionInterface& d, const std::string& mid)
{
    const auto* media = d.description()->GetContentByName(mid)->media_description();
    if (const auto* audio = media->as_audio())
        return audio->codecs().front().params;
    return media->as_video()->codecs().front().params;
}

TEST(RemoteSdp, AnswerCarriesTheServersTransportAndTheCodecOptions)
{
    RemoteSdp remote(kIce, kCandidates, kDtls);
    auto audio = section("0", "audio", json::array({kOpus}));
    // The opusStereo option is expected to set two parameters, stereo and sprop-stereo. The false
    // opusFec checks that a disabled option is written out as "0" instead of being dropped, since
    // an absent key would read back as an empty string.
    audio.codecOptions = {{"opusStereo", true}, {"opusDtx", true}, {"opusFec", false}, {"opusPtime", 20}};
    auto video = section("1", "video", json::array({kVp8, kVp8Rtx}));
    video.codecOptions = {{"videoGoogleStartBitrate", 1000}};
    // Each rid should come back as one simulcast layer on the receiving side, hence the three
    // receive_layers expected below.
    video.rids = {"r0", "r1", "r2"};

    auto answer = parse(webrtc::SdpType::kAnswer, remote.CreateAnswer({audio, video}));
    ASSERT_TRUE(answer);

    auto opus = paramsOf(*answer, "0");
    EXPECT_EQ(opus["stereo"], "1");
    EXPECT_EQ(opus["sprop-stereo"], "1");
    EXPECT_EQ(opus["usedtx"], "1");
    EXPECT_EQ(opus["useinbandfec"], "0");
    EXPECT_EQ(opus["ptime"], "20");
    EXPECT_EQ(opus["minptime"], "10");
    EXPECT_EQ(paramsOf(*answer, "1")["x-google-start-bitrate"], "1000");

    const auto* desc = answer->description();
    const auto* bundle = desc->GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->HasContentName("0") && bundle->HasContentName("1"));
    const auto* transport = desc->GetTransportInfoByName("0");
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->description.ice_ufrag, "ufrag1234567890");
    EXPECT_EQ(transport->description.ice_mode, cricket::ICEMODE_LITE);
    // A passive server waits for the DTLS handshake, which leaves the client to start it.
    EXPECT_EQ(transport->description.connection_role, cricket::CONNECTIONROLE_PASSIVE);
    ASSERT_TRUE(transport->description.identity_fingerprint);
    EXPECT_EQ(transport->description.identity_fingerprint->algorithm, "sha-256");
    EXPECT_EQ(transport->description.identity_fingerprint->GetRfc4572Fingerprint(), kSha256);
    // The argument is the index of the media section, not its mid; both the UDP and the TCP
    // candidate must be there.
    EXPECT_EQ(answer->candidates(0)->count(), 2u);

    const auto* videoMedia = desc->GetContentByName("1")->media_description();
    // Directions are seen from the SFU: it receives what the client produces, so the answer says
    // recvonly.
    EXPECT_EQ(videoMedia->direction(), webrtc::RtpTransceiverDirection::kRecvOnly);
    EXPECT_TRUE(videoMedia->rtcp_mux());
    EXPECT_EQ(videoMedia->simulcast_description().receive_layers().size(), 3u);
    EXPECT_EQ(videoMedia->as_video()->codecs().size(), 2u);
}

TEST(RemoteSdp, OfferKeepsTheBundleTagAndRejectsClosedSections)
{
    RemoteSdp remote(kIce, kCandidates, kDtls);
    // Inactive and rejected differ: an inactive section keeps its place in the BUNDLE group and
    // only its direction changes, while a rejected one leaves the group. Placing the inactive
    // section first matters because the first mid of the group is the tag whose transport the
    // other sections share.
    auto inactive = section("0", "video", json::array({kVp8}), RemoteMediaSection::State::Inactive);
    auto active = section("1", "video", json::array({kVp8, kVp8Rtx}));
    // The nested rtx SSRC should be written as a pair with the primary one, which GetFidSsrc reads
    // back below as 1111 to 2222.
    active.rtpParameters["encodings"] = {{{"ssrc", 1111}, {"rtx", {{"ssrc", 2222}}}}};
    active.rtpParameters["rtcp"] = {{"cname", "peer-cname"}};
    active.streamId = "stream";
    active.trackId = "consumer-1";
    auto rejected = section("2", "audio", json::array({kOpus}), RemoteMediaSection::State::Rejected);

    // Two offers from the same object with identical sections: the session id must stay the same
    // while the version rises, even though nothing in the sections changed.
    const std::string first = remote.CreateOffer({inactive, active, rejected});
    const std::string second = remote.CreateOffer({inactive, active, rejected});
    auto offer = parse(webrtc::SdpType::kOffer, first);
    ASSERT_TRUE(offer);
    auto again = parse(webrtc::SdpType::kOffer, second);
    ASSERT_TRUE(again);
    EXPECT_GT(again->session_version(), offer->session_version());
    EXPECT_EQ(again->session_id(), offer->session_id());

    const auto* desc = offer->description();
    const auto* bundle = desc->GetGroupByName(cricket::GROUP_TYPE_BUNDLE);
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->HasContentName("0"));
    EXPECT_TRUE(bundle->HasContentName("1"));
    EXPECT_FALSE(bundle->HasContentName("2"));
    EXPECT_FALSE(desc->GetContentByName("0")->rejected);
    EXPECT_EQ(desc->GetContentByName("0")->media_description()->direction(),
              webrtc::RtpTransceiverDirection::kInactive);
    EXPECT_TRUE(desc->GetContentByName("2")->rejected);
    EXPECT_EQ(desc->GetTransportInfoByName("1")->description.connection_role, cricket::CONNECTIONROLE_ACTPASS);

    const auto* media = desc->GetContentByName("1")->media_description();
    EXPECT_EQ(media->direction(), webrtc::RtpTransceiverDirection::kSendOnly);
    ASSERT_EQ(media->streams().size(), 1u);
    const auto& stream = media->streams()[0];
    EXPECT_EQ(stream.cname, "peer-cname");
    EXPECT_EQ(stream.first_ssrc(), 1111u);
    // Starts at zero so that a failed lookup also fails the comparison with 2222.
    uint32_t rtx = 0;
    EXPECT_TRUE(stream.GetFidSsrc(1111, &rtx));
    EXPECT_EQ(rtx, 2222u);
    // In WebRTC's stream parameters the id is that of the track, so trackId is expected here and
    // not streamId.
    EXPECT_EQ(stream.id, "consumer-1");
}

} // namespace
