// Fuzzes the media client's reading of what the server gives into SDP: a JSON object with the
// router's RTP capabilities ("capabilities"), a transport's ICE and DTLS parameters ("transport")
// and a consumer's RTP parameters ("consumer"). Whatever is accepted must come out as an answer
// and an offer whose every line is one printable line of the expected kinds, with exactly the
// candidates and m-sections given: nothing the server wrote may add a line of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_logging.h"

#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "ortc.hpp"
#include "sdp/RemoteSdp.hpp"

using json = nlohmann::json;
using mediasoupclient::sdp::RemoteMediaSection;

namespace {

// What an engine of this build offers (a fixed subset, so the target needs no engine).
const json& nativeCapabilities()
{
    static const json caps = [] {
        json native = json::parse(R"({
          "codecs": [
            {"kind": "audio", "mimeType": "audio/opus", "preferredPayloadType": 111, "clockRate": 48000,
             "channels": 2, "parameters": {"minptime": "10", "useinbandfec": "1"},
             "rtcpFeedback": [{"type": "transport-cc", "parameter": ""}]},
            {"kind": "video", "mimeType": "video/VP8", "preferredPayloadType": 96, "clockRate": 90000,
             "parameters": {}, "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"},
             {"type": "ccm", "parameter": "fir"}, {"type": "goog-remb", "parameter": ""}]},
            {"kind": "video", "mimeType": "video/rtx", "preferredPayloadType": 97, "clockRate": 90000,
             "parameters": {"apt": 96}, "rtcpFeedback": []},
            {"kind": "video", "mimeType": "video/H264", "preferredPayloadType": 102, "clockRate": 90000,
             "parameters": {"level-asymmetry-allowed": "1", "packetization-mode": "1", "profile-level-id": "42e01f"},
             "rtcpFeedback": [{"type": "nack", "parameter": ""}]}
          ],
          "headerExtensions": [
            {"kind": "audio", "uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "preferredId": 4, "direction": "sendrecv"},
            {"kind": "video", "uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "preferredId": 4, "direction": "sendrecv"},
            {"kind": "video", "uri": "urn:ietf:params:rtp-hdrext:toffset", "preferredId": 2, "direction": "sendrecv"}
          ]})");
        mediasoupclient::ortc::ValidateRtpCapabilities(native);
        return native;
    }();
    return caps;
}

[[noreturn]] void fail()
{
    __builtin_trap();
}

bool printable(const std::string& line)
{
    for (unsigned char c : line) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// The attributes the writer writes; a line of any other comes from the input.
bool knownAttribute(const std::string& line)
{
    static const std::vector<std::string> known = {
        "ice-lite", "group", "msid-semantic", "ice-ufrag", "ice-pwd", "candidate", "end-of-candidates",
        "fingerprint", "setup", "mid", "inactive", "sendonly", "recvonly", "msid", "rtpmap", "fmtp", "rtcp-fb",
        "extmap", "rtcp-mux", "rtcp-rsize", "rid", "simulcast", "ssrc-group", "ssrc"};
    const std::string name = line.substr(2, line.find_first_of(": ", 2) - 2);
    for (const std::string& k : known) {
        if (name == k)
            return true;
    }
    return false;
}

// Every line printable and of a known kind; the counts of m-lines, candidates and transport
// attributes as given.
void checkSdp(const std::string& sdp, size_t sections, size_t openSections, size_t candidates)
{
    size_t mLines = 0;
    size_t candidateLines = 0;
    size_t transportLines = 0;
    size_t start = 0;
    while (start < sdp.size()) {
        const size_t end = sdp.find("\r\n", start);
        if (end == std::string::npos)
            fail();
        const std::string line = sdp.substr(start, end - start);
        start = end + 2;
        if (line.size() < 2 || line[1] != '=' || !printable(line))
            fail();
        if (std::string("vostcma").find(line[0]) == std::string::npos)
            fail();
        if (line[0] == 'a' && !knownAttribute(line))
            fail();
        mLines += line[0] == 'm';
        candidateLines += line.rfind("a=candidate:", 0) == 0;
        for (const char* once : {"a=ice-ufrag:", "a=ice-pwd:", "a=fingerprint:", "a=setup:"})
            transportLines += line.rfind(once, 0) == 0;
    }
    if (mLines != sections || candidateLines != openSections * candidates || transportLines != openSections * 4)
        fail();
}

const json* member(const json& input, const char* key)
{
    auto it = input.find(key);
    return it == input.end() ? nullptr : &*it;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const json input = json::parse(data, data + size, nullptr, false);
    if (input.is_discarded() || !input.is_object())
        return 0;
    const json* capabilities = member(input, "capabilities");
    const json* transport = member(input, "transport");
    if (!capabilities || !transport || !transport->is_object())
        return 0;
    try {
        json router = *capabilities;
        mediasoupclient::ortc::ValidateRtpCapabilities(router);
        const json extended = mediasoupclient::ortc::GetExtendedRtpCapabilities(nativeCapabilities(), router);
        mediasoupclient::ortc::GetRecvRtpCapabilities(extended);

        const json ice = transport->value("iceParameters", json());
        const json candidates = transport->value("iceCandidates", json());
        const json dtls = transport->value("dtlsParameters", json());
        mediasoupclient::ortc::ValidateIceParameters(ice);
        mediasoupclient::ortc::ValidateIceCandidates(candidates);
        mediasoupclient::ortc::ValidateDtlsParameters(dtls);
        mediasoupclient::sdp::RemoteSdp remote(ice, candidates, dtls);

        // The answer to a sender of each kind the router and the engine share.
        std::vector<RemoteMediaSection> answer;
        for (const char* kind : {"audio", "video"}) {
            if (!mediasoupclient::ortc::CanSend(kind, extended))
                continue;
            RemoteMediaSection section;
            section.mid = std::to_string(answer.size());
            section.kind = kind;
            section.rtpParameters = mediasoupclient::ortc::GetSendingRemoteRtpParameters(kind, extended);
            section.rtpParameters["codecs"] =
                mediasoupclient::ortc::ReduceCodecs(section.rtpParameters["codecs"], nullptr);
            answer.push_back(section);
        }
        if (!answer.empty())
            checkSdp(remote.CreateAnswer(answer), answer.size(), answer.size(), candidates.size());

        // The offer of a consumer, beside a closed one.
        if (const json* consumer = member(input, "consumer")) {
            json parameters = *consumer;
            mediasoupclient::ortc::ValidateRtpParameters(parameters);
            RemoteMediaSection closed;
            closed.mid = "closed";
            closed.kind = "audio";
            closed.state = RemoteMediaSection::State::Rejected;
            closed.rtpParameters = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
            RemoteMediaSection section;
            section.mid = parameters["mid"].is_string() ? parameters["mid"].get<std::string>() : "c0";
            section.kind = parameters["codecs"][0]["mimeType"].get<std::string>().rfind("audio", 0) == 0 ? "audio" : "video";
            section.rtpParameters = parameters;
            section.streamId = parameters["rtcp"].value("cname", std::string("stream"));
            section.trackId = "consumer";
            checkSdp(remote.CreateOffer({closed, section}), 2, 1, candidates.size());
        }
    } catch (const mediasoupclient::MediaSoupClientError&) {
        // Refused: the media client's own errors are the expected answer to a lying server.
    }
    return 0;
}
