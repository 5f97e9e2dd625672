#define MSC_CLASS "ortc"

#include "ortc.hpp"

#include "ReplyLimits.hpp"
#include "json_number.h"
#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "sdp/SdpGrammar.hpp"

#include <api/video_codecs/h264_profile_level_id.h>
#include <api/video_codecs/sdp_video_format.h>
#include <api/video_codecs/vp9_profile.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <utility>

using json = nlohmann::json;

namespace mediasoupclient::ortc {
namespace {
[[noreturn]] void Fail(const std::string& what)
{
    throw MediaSoupClientTypeError(what);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsKind(const json& value)
{
    return value.is_string() && (value == "audio" || value == "video");
}

void RequireObject(const json& value, const std::string& what)
{
    if (!value.is_object())
        Fail(what + " is not an object");
}

void RequireString(const json& object, const char* key, const std::string& what)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        Fail(what + " has no string \"" + key + "\"");
}

// The ranges of the numbers the SDP lines carry.
constexpr int kMaxPayloadType = 127;
constexpr int kMinExtensionId = 1;
constexpr int kMaxExtensionId = 255;
constexpr int kMaxChannels = 255;
constexpr uint16_t kMinPort = 1;
constexpr size_t kMaxFoundationSize = 32;
constexpr size_t kMinUfragSize = 4;
constexpr size_t kMinPasswordSize = 22;
constexpr size_t kMaxIceTextSize = 256;

// An integer member within [low, high], through the one range-checked reader.
template <typename T>
T RequireInteger(const json& object, const char* key, const std::string& what, T low, T high)
{
    auto it = object.find(key);
    if (it == object.end())
        Fail(what + " has no \"" + key + "\"");
    std::optional<T> number = zorva::readInteger<T>(*it, low, high);
    if (!number)
        Fail(what + " \"" + key + "\" is not an integer from " + std::to_string(low) + " to " +
             std::to_string(high));
    return *number;
}

template <typename T>
T RequireInteger(const json& object, const char* key, const std::string& what)
{
    return RequireInteger<T>(object, key, what, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// A string member that its grammar accepts; the text is never quoted back (it may hold anything).
template <typename Grammar>
const std::string& RequireText(const json& object, const char* key, const std::string& what, Grammar accepts)
{
    RequireString(object, key, what);
    const std::string& text = object[key].get_ref<const std::string&>();
    if (!accepts(text))
        Fail(what + " \"" + key + "\" is not valid here");
    return text;
}

void RequireToken(const json& object, const char* key, const std::string& what)
{
    RequireText(object, key, what, sdp::grammar::IsToken);
}

void RequireAtMost(const json& list, size_t max, const std::string& what)
{
    if (list.size() > max)
        Fail(what + " has more than " + std::to_string(max) + " entries");
}

// No two entries of the list (of this kind, when given) share the integer member: the engine
// refuses a description that gives one payload type or extension id twice.
void RequireDistinct(const json& list, const char* key, const std::string& what, const char* kind = nullptr)
{
    std::set<std::pair<std::string, int64_t>> seen;
    for (const auto& entry : list) {
        auto value = zorva::readIntegerMember<int64_t>(entry, key);
        if (!value)
            continue;
        const std::string group = kind ? entry.value(kind, std::string()) : std::string();
        if (!seen.insert({group, *value}).second)
            Fail(what + " give one \"" + key + "\" twice");
    }
}

bool IsOneOf(const std::string& text, std::initializer_list<const char*> allowed)
{
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return text == a; });
}

void ValidateParameters(json& codec, const std::string& what)
{
    if (!codec.contains("parameters") || codec["parameters"].is_null())
        codec["parameters"] = json::object();
    RequireObject(codec["parameters"], what + " parameters");
    RequireAtMost(codec["parameters"], limits::kMaxCodecParameters, what + " parameters");
    for (auto& [key, value] : codec["parameters"].items()) {
        // An empty name is the engine's own form of a value-only fmtp (RED's "111/111").
        if (!key.empty() && !sdp::grammar::IsToken(key))
            Fail(what + " has a parameter name that is not a token");
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (!text.empty() && !sdp::grammar::IsFmtpValue(text))
                Fail(what + " parameter \"" + key + "\" is not a valid fmtp value");
        } else if (!zorva::readInteger<int64_t>(value) && !zorva::readInteger<uint64_t>(value)) {
            Fail(what + " parameter \"" + key + "\" is neither a string nor an integer");
        }
    }
}

void ValidateRtcpFeedback(json& codec, const std::string& what)
{
    if (!codec.contains("rtcpFeedback") || codec["rtcpFeedback"].is_null())
        codec["rtcpFeedback"] = json::array();
    if (!codec["rtcpFeedback"].is_array())
        Fail(what + " rtcpFeedback is not an array");
    RequireAtMost(codec["rtcpFeedback"], limits::kMaxRtcpFeedback, what + " rtcpFeedback");
    for (auto& fb : codec["rtcpFeedback"]) {
        RequireObject(fb, what + " rtcpFeedback entry");
        RequireToken(fb, "type", what + " rtcpFeedback entry");
        if (!fb.contains("parameter") || fb["parameter"].is_null())
            fb["parameter"] = "";
        else if (!fb["parameter"].is_string())
            Fail(what + " rtcpFeedback parameter is not a string");
        else if (!fb["parameter"].get_ref<const std::string&>().empty())
            RequireToken(fb, "parameter", what + " rtcpFeedback entry");
    }
}

// Checks a codec's MIME type, clock rate and channels against its kind; fills defaults.
void ValidateCodecCommon(json& codec, const std::string& kind, const std::string& what)
{
    RequireString(codec, "mimeType", what);
    const std::string mimeType = codec["mimeType"].get<std::string>();
    const auto slash = mimeType.find('/');
    const std::string type = slash == std::string::npos ? "" : mimeType.substr(0, slash);
    if ((type != "audio" && type != "video") || slash + 1 >= mimeType.size() ||
        !sdp::grammar::IsToken(mimeType.substr(slash + 1)))
        Fail(what + " has an invalid mimeType");
    if (type != kind)
        Fail(what + " mimeType does not match its kind");
    RequireInteger<int>(codec, "clockRate", what, 1, std::numeric_limits<int>::max());
    if (kind == "audio") {
        if (!codec.contains("channels") || codec["channels"].is_null())
            codec["channels"] = 1;
        else
            RequireInteger<int>(codec, "channels", what, 1, kMaxChannels);
    } else {
        codec.erase("channels");
    }
    ValidateParameters(codec, what);
    if (IsRtxCodec(codec)) {
        if (!codec["parameters"].contains("apt"))
            Fail(what + " is RTX without an integer \"apt\"");
        RequireInteger<int>(codec["parameters"], "apt", what + " apt", 0, kMaxPayloadType);
    }
    ValidateRtcpFeedback(codec, what);
}

void ValidateCapabilityCodec(json& codec)
{
    RequireObject(codec, "codec capability");
    if (!codec.contains("kind") || !IsKind(codec["kind"]))
        Fail("codec capability has no valid \"kind\"");
    if (codec.contains("preferredPayloadType"))
        RequireInteger<int>(codec, "preferredPayloadType", "codec capability", 0, kMaxPayloadType);
    ValidateCodecCommon(codec, codec["kind"].get<std::string>(), "codec capability");
}

void ValidateCapabilityHeaderExtension(json& ext)
{
    RequireObject(ext, "header extension capability");
    if (ext.contains("kind") && !ext["kind"].is_null() && !IsKind(ext["kind"]))
        Fail("header extension capability has an invalid \"kind\"");
    if (!ext.contains("kind") || ext["kind"].is_null())
        ext["kind"] = "";
    RequireText(ext, "uri", "header extension capability", sdp::grammar::IsVisibleText);
    RequireInteger<int>(ext, "preferredId", "header extension capability", kMinExtensionId, kMaxExtensionId);
    if (!ext.contains("preferredEncrypt") || ext["preferredEncrypt"].is_null())
        ext["preferredEncrypt"] = false;
    else if (!ext["preferredEncrypt"].is_boolean())
        Fail("header extension capability preferredEncrypt is not a boolean");
    if (!ext.contains("direction") || ext["direction"].is_null())
        ext["direction"] = "sendrecv";
    else if (!ext["direction"].is_string())
        Fail("header extension capability direction is not a string");
}

void ValidateParametersCodec(json& codec)
{
    RequireObject(codec, "codec");
    RequireString(codec, "mimeType", "codec");
    const std::string mimeType = codec["mimeType"].get<std::string>();
    const auto slash = mimeType.find('/');
    if (slash == std::string::npos)
        Fail("codec has an invalid mimeType");
    const std::string kind = Lower(mimeType.substr(0, slash));
    if (kind != "audio" && kind != "video")
        Fail("codec has an invalid mimeType");
    RequireInteger<int>(codec, "payloadType", "codec", 0, kMaxPayloadType);
    ValidateCodecCommon(codec, kind, "codec");
}

std::map<std::string, std::string> TextParameters(const json& codec)
{
    std::map<std::string, std::string> out;
    auto it = codec.find("parameters");
    if (it == codec.end() || !it->is_object())
        return out;
    for (auto& [key, value] : it->items())
        out[key] = ParameterText(value);
    return out;
}

int IntParameter(const json& codec, const char* key, int fallback)
{
    auto parameters = codec.find("parameters");
    if (parameters == codec.end() || !parameters->is_object())
        return fallback;
    auto it = parameters->find(key);
    if (it == parameters->end())
        return fallback;
    if (it->is_string()) {
        // The engine's own parameters are texts.
        const std::string& text = it->get_ref<const std::string&>();
        int value{0};
        const char* end = text.data() + text.size();
        auto [last, error] = std::from_chars(text.data(), end, value);
        return error == std::errc() && last == end ? value : fallback;
    }
    return zorva::readInteger<int>(*it).value_or(fallback);
}

json ReduceRtcpFeedback(const json& codecA, const json& codecB)
{
    json out = json::array();
    for (const auto& fbA : codecA.value("rtcpFeedback", json::array())) {
        for (const auto& fbB : codecB.value("rtcpFeedback", json::array())) {
            if (fbA.value("type", "") == fbB.value("type", "") &&
                fbA.value("parameter", "") == fbB.value("parameter", "")) {
                out.push_back({{"type", fbA.value("type", "")}, {"parameter", fbA.value("parameter", "")}});
                break;
            }
        }
    }
    return out;
}

const json* FindRtxFor(const json& codecs, int payloadType, const char* ptKey)
{
    for (const auto& codec : codecs) {
        if (!IsRtxCodec(codec))
            continue;
        if (IntParameter(codec, "apt", -1) == payloadType && codec.contains(ptKey))
            return &codec;
    }
    return nullptr;
}

json SendingParameters(const std::string& kind, const json& extendedCaps, bool remote)
{
    json params = {{"codecs", json::array()},
                   {"headerExtensions", json::array()},
                   {"encodings", json::array()},
                   {"rtcp", json::object()}};
    for (const auto& ext : extendedCaps["codecs"]) {
        if (ext["kind"] != kind)
            continue;
        json codec = {{"mimeType", ext["mimeType"]},
                      {"payloadType", ext["localPayloadType"]},
                      {"clockRate", ext["clockRate"]},
                      {"parameters", remote ? ext["remoteParameters"] : ext["localParameters"]},
                      {"rtcpFeedback", ext["rtcpFeedback"]}};
        if (ext.contains("channels"))
            codec["channels"] = ext["channels"];
        params["codecs"].push_back(codec);
        if (ext.contains("localRtxPayloadType") && !ext["localRtxPayloadType"].is_null()) {
            params["codecs"].push_back({{"mimeType", kind + "/rtx"},
                                        {"payloadType", ext["localRtxPayloadType"]},
                                        {"clockRate", ext["clockRate"]},
                                        {"parameters", {{"apt", ext["localPayloadType"]}}},
                                        {"rtcpFeedback", json::array()}});
        }
    }
    for (const auto& ext : extendedCaps["headerExtensions"]) {
        if (!ext["kind"].empty() && ext["kind"] != kind)
            continue;
        const std::string direction = ext.value("direction", "sendrecv");
        if (direction != "sendrecv" && direction != "sendonly")
            continue;
        params["headerExtensions"].push_back({{"uri", ext["uri"]},
                                              {"id", ext["sendId"]},
                                              {"encrypt", ext["encrypt"]},
                                              {"parameters", json::object()}});
    }
    return params;
}
} // namespace

std::string ParameterText(const json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (std::optional<int64_t> number = zorva::readInteger<int64_t>(value))
        return std::to_string(*number);
    if (std::optional<uint64_t> number = zorva::readInteger<uint64_t>(value))
        return std::to_string(*number);
    if (value.is_number())
        throw MediaSoupClientTypeError("a codec parameter or option is a number that is not an integer");
    return "";
}

int ReadInt(const json& value, const char* what)
{
    std::optional<int> number = zorva::readInteger<int>(value);
    if (!number)
        Fail(std::string(what) + " is not an integer the field holds");
    return *number;
}

uint32_t ReadUint32(const json& value, const char* what)
{
    std::optional<uint32_t> number = zorva::readInteger<uint32_t>(value);
    if (!number)
        Fail(std::string(what) + " is not an integer the field holds");
    return *number;
}

int MemberInt(const json& object, const char* key, int fallback)
{
    if (!object.is_object() || !object.contains(key))
        return fallback;
    return ReadInt(object[key], key);
}

void ValidateRtpCapabilities(json& caps)
{
    RequireObject(caps, "RTP capabilities");
    if (!caps.contains("codecs") || caps["codecs"].is_null())
        caps["codecs"] = json::array();
    if (!caps["codecs"].is_array())
        Fail("RTP capabilities codecs is not an array");
    RequireAtMost(caps["codecs"], limits::kMaxCodecs, "RTP capabilities codecs");
    for (auto& codec : caps["codecs"])
        ValidateCapabilityCodec(codec);
    RequireDistinct(caps["codecs"], "preferredPayloadType", "RTP capabilities codecs", "kind");
    if (!caps.contains("headerExtensions") || caps["headerExtensions"].is_null())
        caps["headerExtensions"] = json::array();
    if (!caps["headerExtensions"].is_array())
        Fail("RTP capabilities headerExtensions is not an array");
    RequireAtMost(caps["headerExtensions"], limits::kMaxHeaderExtensions, "RTP capabilities headerExtensions");
    for (auto& ext : caps["headerExtensions"])
        ValidateCapabilityHeaderExtension(ext);
    RequireDistinct(caps["headerExtensions"], "preferredId", "RTP capabilities headerExtensions", "kind");
}

void ValidateRtpParameters(json& params)
{
    RequireObject(params, "RTP parameters");
    if (params.contains("mid") && !params["mid"].is_null())
        RequireToken(params, "mid", "RTP parameters");
    if (!params.contains("codecs") || !params["codecs"].is_array() || params["codecs"].empty())
        Fail("RTP parameters have no codecs");
    RequireAtMost(params["codecs"], limits::kMaxCodecs, "RTP parameters codecs");
    for (auto& codec : params["codecs"])
        ValidateParametersCodec(codec);
    RequireDistinct(params["codecs"], "payloadType", "RTP parameters codecs");
    if (!params.contains("headerExtensions") || params["headerExtensions"].is_null())
        params["headerExtensions"] = json::array();
    if (!params["headerExtensions"].is_array())
        Fail("RTP parameters headerExtensions is not an array");
    RequireAtMost(params["headerExtensions"], limits::kMaxHeaderExtensions, "RTP parameters headerExtensions");
    for (auto& ext : params["headerExtensions"]) {
        RequireObject(ext, "header extension");
        RequireText(ext, "uri", "header extension", sdp::grammar::IsVisibleText);
        RequireInteger<int>(ext, "id", "header extension", kMinExtensionId, kMaxExtensionId);
        if (!ext.contains("encrypt") || !ext["encrypt"].is_boolean())
            ext["encrypt"] = false;
    }
    RequireDistinct(params["headerExtensions"], "id", "RTP parameters headerExtensions");
    if (!params.contains("encodings") || params["encodings"].is_null())
        params["encodings"] = json::array();
    if (!params["encodings"].is_array())
        Fail("RTP parameters encodings is not an array");
    RequireAtMost(params["encodings"], limits::kMaxEncodings, "RTP parameters encodings");
    for (auto& encoding : params["encodings"]) {
        RequireObject(encoding, "encoding");
        if (encoding.contains("ssrc"))
            RequireInteger<uint32_t>(encoding, "ssrc", "encoding");
        if (encoding.contains("rtx")) {
            RequireObject(encoding["rtx"], "encoding rtx");
            RequireInteger<uint32_t>(encoding["rtx"], "ssrc", "encoding rtx");
        }
    }
    if (!params.contains("rtcp") || params["rtcp"].is_null())
        params["rtcp"] = json::object();
    RequireObject(params["rtcp"], "RTP parameters rtcp");
    if (params["rtcp"].contains("cname"))
        RequireText(params["rtcp"], "cname", "RTP parameters rtcp", sdp::grammar::IsVisibleText);
}

void ValidateIceParameters(const json& params)
{
    RequireObject(params, "ICE parameters");
    RequireText(params, "usernameFragment", "ICE parameters",
                [](const std::string& text) { return sdp::grammar::IsIceChars(text, kMinUfragSize, kMaxIceTextSize); });
    RequireText(params, "password", "ICE parameters",
                [](const std::string& text) { return sdp::grammar::IsIceChars(text, kMinPasswordSize, kMaxIceTextSize); });
    if (params.contains("iceLite") && !params["iceLite"].is_null() && !params["iceLite"].is_boolean())
        Fail("ICE parameters iceLite is not a boolean");
}

void ValidateIceCandidates(const json& candidates)
{
    if (!candidates.is_array())
        Fail("ICE candidates is not an array");
    // Counted first: a flood is refused without a look at its entries.
    RequireAtMost(candidates, limits::kMaxIceCandidates, "ICE candidates");
    for (const auto& candidate : candidates) {
        RequireObject(candidate, "ICE candidate");
        RequireText(candidate, "foundation", "ICE candidate",
                    [](const std::string& text) { return sdp::grammar::IsIceChars(text, 1, kMaxFoundationSize); });
        RequireInteger<uint32_t>(candidate, "priority", "ICE candidate");
        const char* ipKey = candidate.contains("ip") ? "ip" : "address";
        RequireText(candidate, ipKey, "ICE candidate", sdp::grammar::IsIpLiteral);
        RequireInteger<uint16_t>(candidate, "port", "ICE candidate", kMinPort, std::numeric_limits<uint16_t>::max());
        RequireText(candidate, "protocol", "ICE candidate",
                    [](const std::string& text) { return IsOneOf(text, {"udp", "tcp"}); });
        RequireText(candidate, "type", "ICE candidate",
                    [](const std::string& text) { return IsOneOf(text, {"host", "srflx", "prflx", "relay"}); });
        if (candidate["protocol"] == "tcp" && candidate.contains("tcpType") && !candidate["tcpType"].is_null()) {
            RequireText(candidate, "tcpType", "ICE candidate",
                        [](const std::string& text) { return IsOneOf(text, {"active", "passive", "so"}); });
        }
    }
}

void ValidateDtlsParameters(const json& params)
{
    RequireObject(params, "DTLS parameters");
    if (params.contains("role") && !params["role"].is_null()) {
        const auto& role = params["role"];
        if (!role.is_string() || (role != "auto" && role != "client" && role != "server"))
            Fail("DTLS parameters role is not \"auto\", \"client\" or \"server\"");
    }
    if (!params.contains("fingerprints") || !params["fingerprints"].is_array() || params["fingerprints"].empty())
        Fail("DTLS parameters have no fingerprints");
    RequireAtMost(params["fingerprints"], limits::kMaxFingerprints, "DTLS fingerprints");
    for (const auto& fingerprint : params["fingerprints"]) {
        RequireObject(fingerprint, "DTLS fingerprint");
        RequireToken(fingerprint, "algorithm", "DTLS fingerprint");
        const std::string& algorithm = fingerprint["algorithm"].get_ref<const std::string&>();
        RequireText(fingerprint, "value", "DTLS fingerprint",
                    [&](const std::string& value) { return sdp::grammar::IsFingerprint(algorithm, value); });
    }
}

bool IsRtxCodec(const json& codec)
{
    auto it = codec.find("mimeType");
    if (it == codec.end() || !it->is_string())
        return false;
    const std::string mime = Lower(it->get<std::string>());
    return mime.size() > 4 && mime.compare(mime.size() - 4, 4, "/rtx") == 0;
}

bool MatchCodecs(const json& a, const json& b)
{
    const std::string mimeA = Lower(a.value("mimeType", ""));
    if (mimeA != Lower(b.value("mimeType", "")))
        return false;
    if (MemberInt(a, "clockRate", 0) != MemberInt(b, "clockRate", 0))
        return false;
    if (a.contains("channels") || b.contains("channels")) {
        if (MemberInt(a, "channels", 1) != MemberInt(b, "channels", 1))
            return false;
    }
    if (mimeA == "video/h264") {
        if (IntParameter(a, "packetization-mode", 0) != IntParameter(b, "packetization-mode", 0))
            return false;
        if (!webrtc::H264IsSameProfile(TextParameters(a), TextParameters(b)))
            return false;
    } else if (mimeA == "video/vp9") {
        if (!webrtc::VP9IsSameProfile(TextParameters(a), TextParameters(b)))
            return false;
    }
    return true;
}

json GetExtendedRtpCapabilities(const json& localCaps, const json& remoteCaps)
{
    json extended = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
    const json& localCodecs = localCaps["codecs"];

    for (const auto& remoteCodec : remoteCaps["codecs"]) {
        if (IsRtxCodec(remoteCodec) || !remoteCodec.contains("preferredPayloadType"))
            continue;
        auto local = std::find_if(localCodecs.begin(), localCodecs.end(), [&](const json& localCodec) {
            return !IsRtxCodec(localCodec) && MatchCodecs(localCodec, remoteCodec);
        });
        if (local == localCodecs.end())
            continue;
        json codec = {{"mimeType", (*local)["mimeType"]},
                      {"kind", remoteCodec["kind"]},
                      {"clockRate", (*local)["clockRate"]},
                      {"localPayloadType", (*local)["preferredPayloadType"]},
                      {"localRtxPayloadType", nullptr},
                      {"remotePayloadType", remoteCodec["preferredPayloadType"]},
                      {"remoteRtxPayloadType", nullptr},
                      {"localParameters", (*local)["parameters"]},
                      {"remoteParameters", remoteCodec["parameters"]},
                      {"rtcpFeedback", ReduceRtcpFeedback(*local, remoteCodec)}};
        if (local->contains("channels"))
            codec["channels"] = (*local)["channels"];
        extended["codecs"].push_back(codec);
    }

    // RTX stays only for a codec kept above, and only when both sides have it.
    for (auto& codec : extended["codecs"]) {
        const json* localRtx = FindRtxFor(localCodecs, ReadInt(codec["localPayloadType"], "localPayloadType"), "preferredPayloadType");
        const json* remoteRtx = FindRtxFor(remoteCaps["codecs"], ReadInt(codec["remotePayloadType"], "remotePayloadType"), "preferredPayloadType");
        if (localRtx && remoteRtx) {
            codec["localRtxPayloadType"] = (*localRtx)["preferredPayloadType"];
            codec["remoteRtxPayloadType"] = (*remoteRtx)["preferredPayloadType"];
        }
    }

    for (const auto& remoteExt : remoteCaps["headerExtensions"]) {
        for (const auto& localExt : localCaps["headerExtensions"]) {
            if (localExt["kind"] != remoteExt["kind"] || localExt["uri"] != remoteExt["uri"])
                continue;
            // The router's direction is its own: what it only receives, this endpoint only sends.
            const std::string remoteDirection = remoteExt.value("direction", "sendrecv");
            std::string direction = "sendrecv";
            if (remoteDirection == "recvonly")
                direction = "sendonly";
            else if (remoteDirection == "sendonly")
                direction = "recvonly";
            else if (remoteDirection == "inactive")
                direction = "inactive";
            extended["headerExtensions"].push_back({{"kind", remoteExt["kind"]},
                                                    {"uri", remoteExt["uri"]},
                                                    {"sendId", localExt["preferredId"]},
                                                    {"recvId", remoteExt["preferredId"]},
                                                    {"encrypt", localExt.value("preferredEncrypt", false)},
                                                    {"direction", direction}});
            break;
        }
    }
    return extended;
}

json GetRecvRtpCapabilities(const json& extendedCaps)
{
    json caps = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
    for (const auto& ext : extendedCaps["codecs"]) {
        json codec = {{"mimeType", ext["mimeType"]},
                      {"kind", ext["kind"]},
                      {"preferredPayloadType", ext["remotePayloadType"]},
                      {"clockRate", ext["clockRate"]},
                      {"parameters", ext["localParameters"]},
                      {"rtcpFeedback", ext["rtcpFeedback"]}};
        if (ext.contains("channels"))
            codec["channels"] = ext["channels"];
        caps["codecs"].push_back(codec);
        if (ext["remoteRtxPayloadType"].is_null())
            continue;
        caps["codecs"].push_back({{"mimeType", ext["kind"].get<std::string>() + "/rtx"},
                                  {"kind", ext["kind"]},
                                  {"preferredPayloadType", ext["remoteRtxPayloadType"]},
                                  {"clockRate", ext["clockRate"]},
                                  {"parameters", {{"apt", ext["remotePayloadType"]}}},
                                  {"rtcpFeedback", json::array()}});
    }
    for (const auto& ext : extendedCaps["headerExtensions"]) {
        const std::string direction = ext.value("direction", "sendrecv");
        if (direction != "sendrecv" && direction != "recvonly")
            continue;
        caps["headerExtensions"].push_back({{"kind", ext["kind"]},
                                            {"uri", ext["uri"]},
                                            {"preferredId", ext["recvId"]},
                                            {"preferredEncrypt", ext["encrypt"]},
                                            {"direction", direction}});
    }
    return caps;
}

json GetSendingRtpParameters(const std::string& kind, const json& extendedCaps)
{
    return SendingParameters(kind, extendedCaps, false);
}

json GetSendingRemoteRtpParameters(const std::string& kind, const json& extendedCaps)
{
    return SendingParameters(kind, extendedCaps, true);
}

json ReduceCodecs(const json& codecs, const json* capCodec)
{
    json reduced = json::array();
    size_t index = codecs.size();
    if (!capCodec || capCodec->is_null()) {
        for (size_t i = 0; i < codecs.size(); ++i) {
            if (!IsRtxCodec(codecs[i])) {
                index = i;
                break;
            }
        }
        if (index == codecs.size())
            return reduced;
    } else {
        if (!capCodec->is_object())
            Fail("codec is not an object");
        for (size_t i = 0; i < codecs.size(); ++i) {
            if (!IsRtxCodec(codecs[i]) && MatchCodecs(codecs[i], *capCodec)) {
                index = i;
                break;
            }
        }
        if (index == codecs.size())
            Fail("no matching codec found for " + capCodec->value("mimeType", std::string("(no mimeType)")));
    }
    reduced.push_back(codecs[index]);
    const int payloadType = ReadInt(codecs[index]["payloadType"], "payloadType");
    for (const auto& codec : codecs) {
        if (IsRtxCodec(codec) && IntParameter(codec, "apt", -1) == payloadType) {
            reduced.push_back(codec);
            break;
        }
    }
    return reduced;
}

bool CanSend(const std::string& kind, const json& extendedCaps)
{
    for (const auto& codec : extendedCaps["codecs"]) {
        if (codec["kind"] == kind)
            return true;
    }
    return false;
}
} // namespace mediasoupclient::ortc
