/*
 * Writes the server's side of the negotiation as SDP text, since the SFU itself deals only in JSON
 * parameters. The constructor keeps the transport data and picks a fingerprint and a session id;
 * each offer or answer is then built from scratch out of the caller's full list of sections. Build
 * writes the session header and hands every section to WriteSection, which adds transport, codecs,
 * extensions and stream lines according to the section's state. All text passes through Line, and
 * bad values surface as exceptions before any description is returned.
 */
#include "sdp/RemoteSdp.hpp"

#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "ortc.hpp"

#include <charconv>
#include <optional>
#include <random>

using json = nlohmann::json;

namespace mediasoupclient::sdp {
namespace {
// The last guard of the line grammar: every piece was checked where it came in, and a line
// that still holds a line break or a NUL is never written.
void Line(std::string& out, const std::string& text)
{
    // The explicit length of 3 keeps the NUL in the search set; a plain C string would end before
    // it.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw MediaSoupClientTypeError("a text for the remote description holds a line break");
    out += text;
    out += "\r\n";
}

// Booleans become the 1 or 0 that fmtp flags use, so true gives "1"; integers and strings go
// through ParameterText.
std::string OptionFlag(const json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? "1" : "0";
    return ortc::ParameterText(value);
}

// Codec options the application asked for, as fmtp parameters of the server's side.
void ApplyCodecOptions(json& parameters, const std::string& mimeType, const json& options)
{
    // A section without options holds a non-object here, and the parameters then stay as they are.
    if (!options.is_object())
        return;
    struct Mapping {
        const char* option;
        const char* parameter;
    };
    // One option may feed several parameters: opusStereo sets both stereo, which states what the
    // receiver prefers, and sprop-stereo, which states what the sender is likely to send.
    static const Mapping opus[] = {{"opusStereo", "stereo"},
                                   {"opusStereo", "sprop-stereo"},
                                   {"opusFec", "useinbandfec"},
                                   {"opusDtx", "usedtx"},
                                   {"opusMaxPlaybackRate", "maxplaybackrate"},
                                   {"opusMaxAverageBitrate", "maxaveragebitrate"},
                                   {"opusPtime", "ptime"}};
    static const Mapping video[] = {{"videoGoogleStartBitrate", "x-google-start-bitrate"},
                                    {"videoGoogleMaxBitrate", "x-google-max-bitrate"},
                                    {"videoGoogleMinBitrate", "x-google-min-bitrate"}};
    // MIME types are case-insensitive, so "audio/Opus" has to match too.
    std::string lower = mimeType;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "audio/opus") {
        for (const auto& m : opus) {
            // A null option counts as not given. Any other value replaces what the codec already
            // had under that name.
            if (options.contains(m.option) && !options[m.option].is_null())
                parameters[m.parameter] = OptionFlag(options[m.option]);
        }
    } else if (lower.rfind("video/", 0) == 0 && lower != "video/rtx") {
        // RTX is left out because its entry only describes retransmission of another codec.
        for (const auto& m : video) {
            if (options.contains(m.option) && !options[m.option].is_null())
                parameters[m.parameter] = OptionFlag(options[m.option]);
        }
    }
}

// The engine refuses a maximum bitrate below the minimum only while it applies the description,
// and that failure ends every later negotiation of the connection: such parameters never reach it.
void CheckBitrateBounds(const json& parameters)
{
    // Yields a number only when the whole text is an integer. A missing key, or text such as
    // "300k" where parsing stops early, gives nothing, and the comparison below is then skipped.
    auto bound = [&](const char* key) -> std::optional<int64_t> {
        auto it = parameters.find(key);
        if (it == parameters.end())
            return std::nullopt;
        const std::string text = ortc::ParameterText(*it);
        int64_t value{0};
        auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || last != text.data() + text.size())
            return std::nullopt;
        return value;
    };
    const auto low = bound("x-google-min-bitrate");
    const auto high = bound("x-google-max-bitrate");
    // Equal bounds pass. A minimum of 1000 with a maximum of 500 throws.
    if (low && high && *high < *low)
        throw MediaSoupClientTypeError("x-google-max-bitrate is below x-google-min-bitrate");
}

// Cuts "video/H264" down to "H264" for the rtpmap line; a type without a slash is used whole.
std::string CodecName(const json& codec)
{
    const std::string mime = codec.value("mimeType", "");
    const auto slash = mime.find('/');
    return slash == std::string::npos ? mime : mime.substr(slash + 1);
}
} // namespace

RemoteSdp::RemoteSdp(const json& iceParameters, const json& iceCandidates, const json& dtlsParameters)
    : iceParameters(iceParameters), iceCandidates(iceCandidates)
{
    // The engine takes one fingerprint per transport: the SHA-256 one when the server gives it.
    const json* chosen = &dtlsParameters["fingerprints"].back();
    // Without a SHA-256 entry the last fingerprint in the list stays chosen.
    for (const auto& fingerprint : dtlsParameters["fingerprints"]) {
        if (fingerprint["algorithm"] == "sha-256")
            chosen = &fingerprint;
    }
    fingerprintAlgorithm = (*chosen)["algorithm"].get<std::string>();
    fingerprintValue = (*chosen)["value"].get<std::string>();
    std::random_device random;
    // The first 32 random bits move up by 20 and the second draw fills the low end, so the id
    // stays below 2^52 and fits a signed 64-bit number.
    sessionId = (static_cast<uint64_t>(random()) << 20) ^ random();
    sessionId &= 0x7fffffffffffffULL;
}

std::string RemoteSdp::CreateAnswer(const std::vector<RemoteMediaSection>& sections)
{
    return Build(sections, false);
}

std::string RemoteSdp::CreateOffer(const std::vector<RemoteMediaSection>& sections)
{
    return Build(sections, true);
}

// Offers and answers share one session id and one counter, so the engine sees them as successive
// versions of a single session. A throw further down discards the text, but the version number is
// already used up.
std::string RemoteSdp::Build(const std::vector<RemoteMediaSection>& sections, bool offer)
{
    std::string out;
    Line(out, "v=0");
    Line(out, "o=media-client " + std::to_string(sessionId) + " " + std::to_string(++version) + " IN IP4 0.0.0.0");
    Line(out, "s=-");
    Line(out, "t=0 0");
    Line(out, "a=ice-lite");
    std::string bundle = "a=group:BUNDLE";
    bool anyBundled = false;
    for (const auto& section : sections) {
        // A rejected section has port 0 and no transport, so it must not be named in the bundle.
        // An inactive one stays in the group, since it keeps its transport.
        if (section.state == RemoteMediaSection::State::Rejected)
            continue;
        bundle += " " + section.mid;
        anyBundled = true;
    }
    // With every section rejected, no group line is written at all.
    if (anyBundled)
        Line(out, bundle);
    Line(out, "a=msid-semantic: WMS *");
    // Sections are written in the order given, rejected ones included, because SDP matches an
    // answer's m-lines to the offer's by position.
    for (const auto& section : sections)
        WriteSection(out, section, offer);
    return out;
}

// Called for every section that is not rejected, so the same credentials, candidates and
// fingerprint repeat in each of them.
void RemoteSdp::WriteTransport(std::string& out, bool offer) const
{
    Line(out, "a=ice-ufrag:" + iceParameters["usernameFragment"].get<std::string>());
    Line(out, "a=ice-pwd:" + iceParameters["password"].get<std::string>());
    // Component 1 is RTP. No candidates for component 2 are needed, because each section also
    // declares rtcp-mux.
    uint32_t component = 1;
    for (const auto& candidate : iceCandidates) {
        // The address may come under either key; "ip" is preferred when both are present.
        const std::string ip = candidate.contains("ip") ? candidate["ip"].get<std::string>()
                                                        : candidate["address"].get<std::string>();
        std::string line = "a=candidate:" + candidate["foundation"].get<std::string>() + " " +
                           std::to_string(component) + " " + candidate["protocol"].get<std::string>() + " " +
                           std::to_string(ortc::ReadUint32(candidate["priority"], "candidate priority")) + " " + ip + " " +
                           std::to_string(ortc::ReadInt(candidate["port"], "candidate port")) + " typ " +
                           candidate["type"].get<std::string>();
        // TCP candidates need a tcptype; passive, the default, means that the engine opens the
        // connection.
        if (candidate["protocol"] == "tcp")
            line += " tcptype " + candidate.value("tcpType", std::string("passive"));
        Line(out, line);
    }
    Line(out, "a=end-of-candidates");
    Line(out, "a=fingerprint:" + fingerprintAlgorithm + " " + fingerprintValue);
    // The server answers as the DTLS server; as the offerer it lets the engine choose.
    Line(out, offer ? "a=setup:actpass" : "a=setup:passive");
}

// Writes rtpmap, fmtp and rtcp-fb lines per codec, in the same order as the payload types on the
// m-line.
void RemoteSdp::WriteCodecs(std::string& out, const RemoteMediaSection& section, bool offer)
{
    for (const auto& codec : section.rtpParameters["codecs"]) {
        const int pt = ortc::ReadInt(codec["payloadType"], "payloadType");
        const int channels = ortc::MemberInt(codec, "channels", 1);
        std::string map = "a=rtpmap:" + std::to_string(pt) + " " + CodecName(codec) + "/" +
                          std::to_string(ortc::ReadInt(codec["clockRate"], "clockRate"));
        // One channel is the SDP default and is left out. Opus with two channels gives
        // "opus/48000/2".
        if (section.kind == "audio" && channels > 1)
            map += "/" + std::to_string(channels);
        Line(out, map);

        // Works on a copy, so the options never alter the section's own parameters.
        json parameters = codec.value("parameters", json::object());
        // Options apply only to answers, where the engine is the sender and reads these values as
        // the remote side's wishes.
        if (!offer)
            ApplyCodecOptions(parameters, codec.value("mimeType", ""), section.codecOptions);
        // Has to follow the merge: a minimum from the codec and a maximum from the options may
        // each be fine alone and still conflict together.
        CheckBitrateBounds(parameters);
        if (!parameters.empty()) {
            std::string fmtp = "a=fmtp:" + std::to_string(pt) + " ";
            bool first = true;
            // The JSON object iterates in key order, so the same parameters always give the same
            // line, for example "a=fmtp:100 minptime=10;useinbandfec=1".
            for (const auto& [key, value] : parameters.items()) {
                fmtp += (first ? "" : ";") + key + "=" + ortc::ParameterText(value);
                first = false;
            }
            Line(out, fmtp);
        }
        for (const auto& fb : codec.value("rtcpFeedback", json::array())) {
            std::string line = "a=rtcp-fb:" + std::to_string(pt) + " " + fb.value("type", "");
            // Feedback without a parameter, such as plain nack, must end after its type; "nack
            // pli" carries both.
            if (!fb.value("parameter", "").empty())
                line += " " + fb.value("parameter", "");
            Line(out, line);
        }
    }
}

void RemoteSdp::WriteSection(std::string& out, const RemoteMediaSection& section, bool offer) const
{
    const bool rejected = section.state == RemoteMediaSection::State::Rejected;
    // Port 0 is how SDP marks a rejected section. The port of the others only has to be non-zero,
    // as the real addresses come from the candidates.
    std::string mline = "m=" + section.kind + (rejected ? " 0" : " 7") + " UDP/TLS/RTP/SAVPF";
    const json& codecs = section.rtpParameters.value("codecs", json::array());
    for (const auto& codec : codecs)
        mline += " " + std::to_string(ortc::ReadInt(codec["payloadType"], "payloadType"));
    // An m-line must name at least one format, so a section without codecs gets a placeholder
    // payload type.
    if (codecs.empty())
        mline += section.kind == "audio" ? " 0" : " 96";
    Line(out, mline);
    Line(out, rejected ? "c=IN IP4 0.0.0.0" : "c=IN IP4 127.0.0.1");
    if (!rejected)
        WriteTransport(out, offer);
    Line(out, "a=mid:" + section.mid);
    // Inactive and rejected sections both say inactive; they differ in port, connection address,
    // transport lines and bundle membership.
    if (section.state != RemoteMediaSection::State::Active) {
        Line(out, "a=inactive");
    } else if (offer) {
        // Directions are the server's: it sends in an offer and receives in an answer. The msid
        // gives the engine the stream and track ids for the incoming media.
        Line(out, "a=sendonly");
        Line(out, "a=msid:" + section.streamId + " " + section.trackId);
    } else {
        Line(out, "a=recvonly");
    }
    WriteCodecs(out, section, offer);
    for (const auto& ext : section.rtpParameters.value("headerExtensions", json::array()))
        Line(out, "a=extmap:" + std::to_string(ortc::ReadInt(ext["id"], "header extension id")) + " " + ext["uri"].get<std::string>());
    Line(out, "a=rtcp-mux");
    Line(out, "a=rtcp-rsize");

    // Rids and SSRCs describe flowing media, so only active sections go on.
    if (section.state != RemoteMediaSection::State::Active)
        return;
    // Each rid gets its own line and the simulcast line then lists them all. Rids r0 and r1 end in
    // "a=simulcast:recv r0;r1".
    if (!offer && !section.rids.empty()) {
        std::string simulcast = "a=simulcast:recv ";
        for (size_t i = 0; i < section.rids.size(); ++i) {
            Line(out, "a=rid:" + section.rids[i] + " recv");
            simulcast += (i ? ";" : "") + section.rids[i];
        }
        Line(out, simulcast);
    }
    if (offer) {
        // The stream id stands in when the server's parameters carry no CNAME.
        const std::string cname = section.rtpParameters["rtcp"].value("cname", section.streamId);
        for (const auto& encoding : section.rtpParameters.value("encodings", json::array())) {
            // An encoding without an SSRC has nothing to announce here.
            if (!encoding.contains("ssrc"))
                continue;
            const std::string ssrc = std::to_string(ortc::ReadUint32(encoding["ssrc"], "ssrc"));
            std::string rtxSsrc;
            if (encoding.contains("rtx"))
                rtxSsrc = std::to_string(ortc::ReadUint32(encoding["rtx"]["ssrc"], "rtx ssrc"));
            // The FID group ties the media SSRC to its retransmission SSRC, media first: 1111 with
            // RTX 2222 gives "FID 1111 2222".
            if (!rtxSsrc.empty())
                Line(out, "a=ssrc-group:FID " + ssrc + " " + rtxSsrc);
            // Both SSRCs carry the same CNAME and msid, since they belong to one track. The second
            // is empty when the encoding has no RTX.
            for (const std::string& s : {ssrc, rtxSsrc}) {
                if (s.empty())
                    continue;
                Line(out, "a=ssrc:" + s + " cname:" + cname);
                Line(out, "a=ssrc:" + s + " msid:" + section.streamId + " " + section.trackId);
            }
        }
    }
}
} // namespace mediasoupclient::sdp
