#pragma once

// The rules of RTP capabilities and parameters between this engine and the SFU: validation of the
// server's objects, matching of both sides' codecs and header extensions, and the parameters of a
// sender or a receiver derived from the match.
//
// Thread affinity: pure functions on values, any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace mediasoupclient::ortc {
// Each validator checks the object's shape, fills the defaults the SFU's format allows to omit and
// throws MediaSoupClientTypeError on anything malformed.
void ValidateRtpCapabilities(nlohmann::json& caps);
void ValidateRtpParameters(nlohmann::json& params);
void ValidateIceParameters(const nlohmann::json& params);
void ValidateIceCandidates(const nlohmann::json& candidates);
void ValidateDtlsParameters(const nlohmann::json& params);

bool IsRtxCodec(const nlohmann::json& codec);
// Same codec: MIME type (case-insensitive), clock rate, channels and, for H264 and VP9, the
// profile (and H264's packetization mode).
bool MatchCodecs(const nlohmann::json& a, const nlohmann::json& b);

// {"codecs": [{mimeType, kind, clockRate, channels, localPayloadType, localRtxPayloadType,
// remotePayloadType, remoteRtxPayloadType, localParameters, remoteParameters, rtcpFeedback}],
// "headerExtensions": [{kind, uri, sendId, recvId, encrypt, direction}]}; codecs in the router's
// order.
nlohmann::json GetExtendedRtpCapabilities(const nlohmann::json& localCaps, const nlohmann::json& remoteCaps);
// What this endpoint can receive, in the router's payload types and ids.
nlohmann::json GetRecvRtpCapabilities(const nlohmann::json& extendedCaps);
// The sender's parameters (local payload types) for a kind; remote: the same with the router's
// codec parameters, used to write the answer.
nlohmann::json GetSendingRtpParameters(const std::string& kind, const nlohmann::json& extendedCaps);
nlohmann::json GetSendingRemoteRtpParameters(const std::string& kind, const nlohmann::json& extendedCaps);
// Keeps the given codec (or the first one) and its RTX; throws MediaSoupClientTypeError when the
// given codec is not among them.
nlohmann::json ReduceCodecs(const nlohmann::json& codecs, const nlohmann::json* capCodec);
bool CanSend(const std::string& kind, const nlohmann::json& extendedCaps);

// A codec parameter's value as text (the SFU's JSON gives integers or strings); throws
// MediaSoupClientTypeError for a number that is not an integer.
std::string ParameterText(const nlohmann::json& value);

// Numbers of validated parameters, read through the one range-checked reader (util/json_number.h);
// throw MediaSoupClientTypeError for anything the field cannot hold. MemberInt gives the fallback
// for a missing member.
int ReadInt(const nlohmann::json& value, const char* what);
uint32_t ReadUint32(const nlohmann::json& value, const char* what);
int MemberInt(const nlohmann::json& object, const char* key, int fallback);
} // namespace mediasoupclient::ortc
