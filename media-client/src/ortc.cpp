#define MSC_CLASS "ortc"

#include "ortc.hpp"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"

#include <api/video_codecs/h264_profile_level_id.h>
#include <api/video_codecs/sdp_video_format.h>
#include <api/video_codecs/vp9_profile.h>

#include <algorithm>
#include <cctype>
#include <regex>

using json = nlohmann::json;

namespace mediasoupclient::ortc
{
namespace
{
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

	void RequireNumber(const json& object, const char* key, const std::string& what)
	{
		auto it = object.find(key);
		if (it == object.end() || !it->is_number())
			Fail(what + " has no number \"" + key + "\"");
	}

	void ValidateParameters(json& codec, const std::string& what)
	{
		if (!codec.contains("parameters") || codec["parameters"].is_null())
			codec["parameters"] = json::object();
		RequireObject(codec["parameters"], what + " parameters");
		for (auto& [key, value] : codec["parameters"].items())
		{
			if (!value.is_string() && !value.is_number())
				Fail(what + " parameter \"" + key + "\" is neither a string nor a number");
		}
	}

	void ValidateRtcpFeedback(json& codec, const std::string& what)
	{
		if (!codec.contains("rtcpFeedback") || codec["rtcpFeedback"].is_null())
			codec["rtcpFeedback"] = json::array();
		if (!codec["rtcpFeedback"].is_array())
			Fail(what + " rtcpFeedback is not an array");
		for (auto& fb : codec["rtcpFeedback"])
		{
			RequireObject(fb, what + " rtcpFeedback entry");
			RequireString(fb, "type", what + " rtcpFeedback entry");
			if (!fb.contains("parameter") || fb["parameter"].is_null())
				fb["parameter"] = "";
			else if (!fb["parameter"].is_string())
				Fail(what + " rtcpFeedback parameter is not a string");
		}
	}

	// Checks a codec's MIME type, clock rate and channels against its kind; fills defaults.
	void ValidateCodecCommon(json& codec, const std::string& kind, const std::string& what)
	{
		RequireString(codec, "mimeType", what);
		static const std::regex mimeRegex("^(audio|video)/(.+)", std::regex_constants::ECMAScript);
		std::smatch match;
		const std::string mimeType = codec["mimeType"].get<std::string>();
		if (!std::regex_match(mimeType, match, mimeRegex))
			Fail(what + " has an invalid mimeType \"" + mimeType + "\"");
		if (match[1] != kind)
			Fail(what + " mimeType \"" + mimeType + "\" does not match its kind");
		RequireNumber(codec, "clockRate", what);
		if (kind == "audio")
		{
			if (!codec.contains("channels") || codec["channels"].is_null())
				codec["channels"] = 1;
			else if (!codec["channels"].is_number_integer())
				Fail(what + " channels is not an integer");
		}
		else
		{
			codec.erase("channels");
		}
		ValidateParameters(codec, what);
		if (IsRtxCodec(codec))
		{
			auto apt = codec["parameters"].find("apt");
			if (apt == codec["parameters"].end() || !apt->is_number_integer())
				Fail(what + " is RTX without an integer \"apt\"");
		}
		ValidateRtcpFeedback(codec, what);
	}

	void ValidateCapabilityCodec(json& codec)
	{
		RequireObject(codec, "codec capability");
		if (!codec.contains("kind") || !IsKind(codec["kind"]))
			Fail("codec capability has no valid \"kind\"");
		if (codec.contains("preferredPayloadType") && !codec["preferredPayloadType"].is_number_integer())
			Fail("codec capability preferredPayloadType is not an integer");
		ValidateCodecCommon(codec, codec["kind"].get<std::string>(), "codec capability");
	}

	void ValidateCapabilityHeaderExtension(json& ext)
	{
		RequireObject(ext, "header extension capability");
		if (ext.contains("kind") && !ext["kind"].is_null() && !IsKind(ext["kind"]))
			Fail("header extension capability has an invalid \"kind\"");
		if (!ext.contains("kind") || ext["kind"].is_null())
			ext["kind"] = "";
		RequireString(ext, "uri", "header extension capability");
		if (!ext.contains("preferredId") || !ext["preferredId"].is_number_integer())
			Fail("header extension capability has no integer \"preferredId\"");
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
		const auto slash           = mimeType.find('/');
		if (slash == std::string::npos)
			Fail("codec has an invalid mimeType \"" + mimeType + "\"");
		const std::string kind = Lower(mimeType.substr(0, slash));
		if (kind != "audio" && kind != "video")
			Fail("codec has an invalid mimeType \"" + mimeType + "\"");
		if (!codec.contains("payloadType") || !codec["payloadType"].is_number_integer())
			Fail("codec has no integer \"payloadType\"");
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
		auto params = TextParameters(codec);
		auto it     = params.find(key);
		if (it == params.end())
			return fallback;
		try
		{
			return std::stoi(it->second);
		}
		catch (const std::exception&)
		{
			return fallback;
		}
	}

	json ReduceRtcpFeedback(const json& codecA, const json& codecB)
	{
		json out = json::array();
		for (const auto& fbA : codecA.value("rtcpFeedback", json::array()))
		{
			for (const auto& fbB : codecB.value("rtcpFeedback", json::array()))
			{
				if (fbA.value("type", "") == fbB.value("type", "") &&
				    fbA.value("parameter", "") == fbB.value("parameter", ""))
				{
					out.push_back({ { "type", fbA.value("type", "") }, { "parameter", fbA.value("parameter", "") } });
					break;
				}
			}
		}
		return out;
	}

	const json* FindRtxFor(const json& codecs, int payloadType, const char* ptKey)
	{
		for (const auto& codec : codecs)
		{
			if (!IsRtxCodec(codec))
				continue;
			if (IntParameter(codec, "apt", -1) == payloadType && codec.contains(ptKey))
				return &codec;
		}
		return nullptr;
	}

	json SendingParameters(const std::string& kind, const json& extendedCaps, bool remote)
	{
		json params = { { "mid", nullptr },
			              { "codecs", json::array() },
			              { "headerExtensions", json::array() },
			              { "encodings", json::array() },
			              { "rtcp", json::object() } };
		params.erase("mid");
		for (const auto& ext : extendedCaps["codecs"])
		{
			if (ext["kind"] != kind)
				continue;
			json codec = { { "mimeType", ext["mimeType"] },
				             { "payloadType", ext["localPayloadType"] },
				             { "clockRate", ext["clockRate"] },
				             { "parameters", remote ? ext["remoteParameters"] : ext["localParameters"] },
				             { "rtcpFeedback", ext["rtcpFeedback"] } };
			if (ext.contains("channels"))
				codec["channels"] = ext["channels"];
			params["codecs"].push_back(codec);
			if (ext.contains("localRtxPayloadType") && !ext["localRtxPayloadType"].is_null())
			{
				params["codecs"].push_back({ { "mimeType", kind + "/rtx" },
					                           { "payloadType", ext["localRtxPayloadType"] },
					                           { "clockRate", ext["clockRate"] },
					                           { "parameters", { { "apt", ext["localPayloadType"] } } },
					                           { "rtcpFeedback", json::array() } });
			}
		}
		for (const auto& ext : extendedCaps["headerExtensions"])
		{
			if (!ext["kind"].empty() && ext["kind"] != kind)
				continue;
			const std::string direction = ext.value("direction", "sendrecv");
			if (direction != "sendrecv" && direction != "sendonly")
				continue;
			params["headerExtensions"].push_back({ { "uri", ext["uri"] },
				                                     { "id", ext["sendId"] },
				                                     { "encrypt", ext["encrypt"] },
				                                     { "parameters", json::object() } });
		}
		return params;
	}
} // namespace

std::string ParameterText(const json& value)
{
	if (value.is_string())
		return value.get<std::string>();
	if (value.is_number_integer())
		return std::to_string(value.get<int64_t>());
	if (value.is_number())
		return value.dump();
	return "";
}

void ValidateRtpCapabilities(json& caps)
{
	RequireObject(caps, "RTP capabilities");
	if (!caps.contains("codecs") || caps["codecs"].is_null())
		caps["codecs"] = json::array();
	if (!caps["codecs"].is_array())
		Fail("RTP capabilities codecs is not an array");
	for (auto& codec : caps["codecs"])
		ValidateCapabilityCodec(codec);
	if (!caps.contains("headerExtensions") || caps["headerExtensions"].is_null())
		caps["headerExtensions"] = json::array();
	if (!caps["headerExtensions"].is_array())
		Fail("RTP capabilities headerExtensions is not an array");
	for (auto& ext : caps["headerExtensions"])
		ValidateCapabilityHeaderExtension(ext);
}

void ValidateRtpParameters(json& params)
{
	RequireObject(params, "RTP parameters");
	if (params.contains("mid") && !params["mid"].is_null() && !params["mid"].is_string())
		Fail("RTP parameters mid is not a string");
	if (!params.contains("codecs") || !params["codecs"].is_array() || params["codecs"].empty())
		Fail("RTP parameters have no codecs");
	for (auto& codec : params["codecs"])
		ValidateParametersCodec(codec);
	if (!params.contains("headerExtensions") || params["headerExtensions"].is_null())
		params["headerExtensions"] = json::array();
	if (!params["headerExtensions"].is_array())
		Fail("RTP parameters headerExtensions is not an array");
	for (auto& ext : params["headerExtensions"])
	{
		RequireObject(ext, "header extension");
		RequireString(ext, "uri", "header extension");
		if (!ext.contains("id") || !ext["id"].is_number_integer())
			Fail("header extension has no integer \"id\"");
		if (!ext.contains("encrypt") || !ext["encrypt"].is_boolean())
			ext["encrypt"] = false;
	}
	if (!params.contains("encodings") || params["encodings"].is_null())
		params["encodings"] = json::array();
	if (!params["encodings"].is_array())
		Fail("RTP parameters encodings is not an array");
	for (auto& encoding : params["encodings"])
	{
		RequireObject(encoding, "encoding");
		if (encoding.contains("ssrc") && !encoding["ssrc"].is_number_integer())
			Fail("encoding ssrc is not an integer");
		if (encoding.contains("rtx"))
		{
			if (!encoding["rtx"].is_object() || !encoding["rtx"].contains("ssrc") ||
			    !encoding["rtx"]["ssrc"].is_number_integer())
				Fail("encoding rtx has no integer ssrc");
		}
	}
	if (!params.contains("rtcp") || params["rtcp"].is_null())
		params["rtcp"] = json::object();
	RequireObject(params["rtcp"], "RTP parameters rtcp");
	if (params["rtcp"].contains("cname") && !params["rtcp"]["cname"].is_string())
		Fail("RTP parameters rtcp cname is not a string");
}

void ValidateIceParameters(const json& params)
{
	RequireObject(params, "ICE parameters");
	RequireString(params, "usernameFragment", "ICE parameters");
	RequireString(params, "password", "ICE parameters");
}

void ValidateIceCandidates(const json& candidates)
{
	if (!candidates.is_array())
		Fail("ICE candidates is not an array");
	for (const auto& candidate : candidates)
	{
		RequireObject(candidate, "ICE candidate");
		RequireString(candidate, "foundation", "ICE candidate");
		RequireNumber(candidate, "priority", "ICE candidate");
		if (!(candidate.contains("ip") && candidate["ip"].is_string()) &&
		    !(candidate.contains("address") && candidate["address"].is_string()))
			Fail("ICE candidate has no string \"ip\"");
		RequireNumber(candidate, "port", "ICE candidate");
		RequireString(candidate, "protocol", "ICE candidate");
		if (candidate["protocol"] != "udp" && candidate["protocol"] != "tcp")
			Fail("ICE candidate protocol is neither udp nor tcp");
		RequireString(candidate, "type", "ICE candidate");
	}
}

void ValidateDtlsParameters(const json& params)
{
	RequireObject(params, "DTLS parameters");
	if (params.contains("role") && !params["role"].is_null())
	{
		const auto& role = params["role"];
		if (!role.is_string() || (role != "auto" && role != "client" && role != "server"))
			Fail("DTLS parameters role is not \"auto\", \"client\" or \"server\"");
	}
	if (!params.contains("fingerprints") || !params["fingerprints"].is_array() || params["fingerprints"].empty())
		Fail("DTLS parameters have no fingerprints");
	for (const auto& fingerprint : params["fingerprints"])
	{
		RequireObject(fingerprint, "DTLS fingerprint");
		RequireString(fingerprint, "algorithm", "DTLS fingerprint");
		RequireString(fingerprint, "value", "DTLS fingerprint");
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
	if (a.value("clockRate", 0) != b.value("clockRate", 0))
		return false;
	if (a.contains("channels") || b.contains("channels"))
	{
		if (a.value("channels", 1) != b.value("channels", 1))
			return false;
	}
	if (mimeA == "video/h264")
	{
		if (IntParameter(a, "packetization-mode", 0) != IntParameter(b, "packetization-mode", 0))
			return false;
		if (!webrtc::H264IsSameProfile(TextParameters(a), TextParameters(b)))
			return false;
	}
	else if (mimeA == "video/vp9")
	{
		if (!webrtc::VP9IsSameProfile(TextParameters(a), TextParameters(b)))
			return false;
	}
	return true;
}

json GetExtendedRtpCapabilities(const json& localCaps, const json& remoteCaps)
{
	json extended = { { "codecs", json::array() }, { "headerExtensions", json::array() } };
	const json& localCodecs = localCaps["codecs"];

	for (const auto& remoteCodec : remoteCaps["codecs"])
	{
		if (IsRtxCodec(remoteCodec) || !remoteCodec.contains("preferredPayloadType"))
			continue;
		auto local = std::find_if(localCodecs.begin(), localCodecs.end(), [&](const json& localCodec) {
			return !IsRtxCodec(localCodec) && MatchCodecs(localCodec, remoteCodec);
		});
		if (local == localCodecs.end())
			continue;
		json codec = { { "mimeType", (*local)["mimeType"] },
			             { "kind", remoteCodec["kind"] },
			             { "clockRate", (*local)["clockRate"] },
			             { "localPayloadType", (*local)["preferredPayloadType"] },
			             { "localRtxPayloadType", nullptr },
			             { "remotePayloadType", remoteCodec["preferredPayloadType"] },
			             { "remoteRtxPayloadType", nullptr },
			             { "localParameters", (*local)["parameters"] },
			             { "remoteParameters", remoteCodec["parameters"] },
			             { "rtcpFeedback", ReduceRtcpFeedback(*local, remoteCodec) } };
		if (local->contains("channels"))
			codec["channels"] = (*local)["channels"];
		extended["codecs"].push_back(codec);
	}

	// RTX stays only for a codec kept above, and only when both sides have it.
	for (auto& codec : extended["codecs"])
	{
		const json* localRtx  = FindRtxFor(localCodecs, codec["localPayloadType"].get<int>(), "preferredPayloadType");
		const json* remoteRtx = FindRtxFor(remoteCaps["codecs"], codec["remotePayloadType"].get<int>(), "preferredPayloadType");
		if (localRtx && remoteRtx)
		{
			codec["localRtxPayloadType"]  = (*localRtx)["preferredPayloadType"];
			codec["remoteRtxPayloadType"] = (*remoteRtx)["preferredPayloadType"];
		}
	}

	for (const auto& remoteExt : remoteCaps["headerExtensions"])
	{
		for (const auto& localExt : localCaps["headerExtensions"])
		{
			if (localExt["kind"] != remoteExt["kind"] || localExt["uri"] != remoteExt["uri"])
				continue;
			extended["headerExtensions"].push_back({ { "kind", remoteExt["kind"] },
				                                       { "uri", remoteExt["uri"] },
				                                       { "sendId", localExt["preferredId"] },
				                                       { "recvId", remoteExt["preferredId"] },
				                                       { "encrypt", localExt.value("preferredEncrypt", false) },
				                                       { "direction", remoteExt.value("direction", "sendrecv") } });
			break;
		}
	}
	return extended;
}

json GetRecvRtpCapabilities(const json& extendedCaps)
{
	json caps = { { "codecs", json::array() }, { "headerExtensions", json::array() } };
	for (const auto& ext : extendedCaps["codecs"])
	{
		json codec = { { "mimeType", ext["mimeType"] },
			             { "kind", ext["kind"] },
			             { "preferredPayloadType", ext["remotePayloadType"] },
			             { "clockRate", ext["clockRate"] },
			             { "parameters", ext["localParameters"] },
			             { "rtcpFeedback", ext["rtcpFeedback"] } };
		if (ext.contains("channels"))
			codec["channels"] = ext["channels"];
		caps["codecs"].push_back(codec);
		if (ext["remoteRtxPayloadType"].is_null())
			continue;
		caps["codecs"].push_back({ { "mimeType", ext["kind"].get<std::string>() + "/rtx" },
			                         { "kind", ext["kind"] },
			                         { "preferredPayloadType", ext["remoteRtxPayloadType"] },
			                         { "clockRate", ext["clockRate"] },
			                         { "parameters", { { "apt", ext["remotePayloadType"] } } },
			                         { "rtcpFeedback", json::array() } });
	}
	for (const auto& ext : extendedCaps["headerExtensions"])
	{
		const std::string direction = ext.value("direction", "sendrecv");
		if (direction != "sendrecv" && direction != "recvonly")
			continue;
		caps["headerExtensions"].push_back({ { "kind", ext["kind"] },
			                                   { "uri", ext["uri"] },
			                                   { "preferredId", ext["recvId"] },
			                                   { "preferredEncrypt", ext["encrypt"] },
			                                   { "direction", direction } });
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
	if (!capCodec || capCodec->is_null())
	{
		for (size_t i = 0; i < codecs.size(); ++i)
		{
			if (!IsRtxCodec(codecs[i]))
			{
				index = i;
				break;
			}
		}
		if (index == codecs.size())
			return reduced;
	}
	else
	{
		if (!capCodec->is_object())
			Fail("codec is not an object");
		for (size_t i = 0; i < codecs.size(); ++i)
		{
			if (!IsRtxCodec(codecs[i]) && MatchCodecs(codecs[i], *capCodec))
			{
				index = i;
				break;
			}
		}
		if (index == codecs.size())
			Fail("no matching codec found for " + capCodec->value("mimeType", std::string("(no mimeType)")));
	}
	reduced.push_back(codecs[index]);
	const int payloadType = codecs[index]["payloadType"].get<int>();
	for (const auto& codec : codecs)
	{
		if (IsRtxCodec(codec) && IntParameter(codec, "apt", -1) == payloadType)
		{
			reduced.push_back(codec);
			break;
		}
	}
	return reduced;
}

bool CanSend(const std::string& kind, const json& extendedCaps)
{
	for (const auto& codec : extendedCaps["codecs"])
	{
		if (codec["kind"] == kind)
			return true;
	}
	return false;
}
} // namespace mediasoupclient::ortc
