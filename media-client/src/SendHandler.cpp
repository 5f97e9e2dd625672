#define MSC_CLASS "SendHandler"

#include "Handler.hpp"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "ortc.hpp"
#include "sdp/LocalSdp.hpp"

#include <algorithm>

using json = nlohmann::json;

namespace mediasoupclient::detail
{
namespace
{
	json EncodingJson(const webrtc::RtpEncodingParameters& encoding)
	{
		json out = json::object();
		if (!encoding.rid.empty())
			out["rid"] = encoding.rid;
		if (!encoding.active)
			out["active"] = false;
		if (encoding.max_bitrate_bps)
			out["maxBitrate"] = *encoding.max_bitrate_bps;
		if (encoding.max_framerate)
			out["maxFramerate"] = *encoding.max_framerate;
		if (encoding.scale_resolution_down_by)
			out["scaleResolutionDownBy"] = *encoding.scale_resolution_down_by;
		if (encoding.scalability_mode)
			out["scalabilityMode"] = *encoding.scalability_mode;
		return out;
	}

	// The encodings given, with rids for simulcast where the caller left them out.
	std::vector<webrtc::RtpEncodingParameters> SendEncodings(const std::vector<webrtc::RtpEncodingParameters>* encodings)
	{
		if (!encodings)
			return {};
		std::vector<webrtc::RtpEncodingParameters> out = *encodings;
		if (out.size() > 1)
		{
			for (size_t i = 0; i < out.size(); ++i)
			{
				if (out[i].rid.empty())
					out[i].rid = "r" + std::to_string(i);
			}
		}
		return out;
	}

	// Header extensions both the router and this offer have, with the ids the offer gave them.
	json OfferedHeaderExtensions(const json& extensions, const cricket::MediaContentDescription& media)
	{
		json out = json::array();
		for (const auto& ext : extensions)
		{
			for (const auto& offered : media.rtp_header_extensions())
			{
				if (offered.uri == ext["uri"])
				{
					json kept  = ext;
					kept["id"] = offered.id;
					out.push_back(kept);
					break;
				}
			}
		}
		return out;
	}

	// The codecs with the payload types this offer gave them; throws when the offer lacks one.
	json OfferedCodecs(const json& codecs, const cricket::MediaContentDescription& media)
	{
		const json offered = sdp::ExtractCodecs(media);
		json out           = json::array();
		int mediaPayloadType{ -1 };
		for (const auto& codec : codecs)
		{
			json kept = codec;
			if (ortc::IsRtxCodec(codec))
			{
				auto rtx = std::find_if(offered.begin(), offered.end(), [&](const json& o) {
					return ortc::IsRtxCodec(o) &&
					       ortc::ParameterText(o["parameters"].value("apt", json())) == std::to_string(mediaPayloadType);
				});
				if (rtx == offered.end())
					continue;
				kept["payloadType"]       = (*rtx)["payloadType"];
				kept["parameters"]["apt"] = mediaPayloadType;
			}
			else
			{
				auto samePayloadType = std::find_if(offered.begin(), offered.end(), [&](const json& o) {
					return !ortc::IsRtxCodec(o) && o["payloadType"] == codec["payloadType"] && ortc::MatchCodecs(o, codec);
				});
				auto local = samePayloadType != offered.end()
				               ? samePayloadType
				               : std::find_if(offered.begin(), offered.end(), [&](const json& o) {
					                 return !ortc::IsRtxCodec(o) && ortc::MatchCodecs(o, codec);
				                 });
				if (local == offered.end())
					throw MediaSoupClientError("the local offer lacks " + codec.value("mimeType", std::string("a codec")));
				kept["payloadType"] = (*local)["payloadType"];
				mediaPayloadType    = (*local)["payloadType"].get<int>();
			}
			out.push_back(kept);
		}
		return out;
	}

	void ApplyOpusOptions(json& codec, const json* codecOptions)
	{
		if (!codecOptions || !codecOptions->is_object() || codec.value("mimeType", "") != "audio/opus")
			return;
		auto flag = [&](const char* option, const char* parameter) {
			auto it = codecOptions->find(option);
			if (it != codecOptions->end() && it->is_boolean())
				codec["parameters"][parameter] = it->get<bool>() ? 1 : 0;
		};
		flag("opusStereo", "sprop-stereo");
		flag("opusFec", "useinbandfec");
		flag("opusDtx", "usedtx");
	}
} // namespace

SendResult SendHandler::Send(webrtc::MediaStreamTrackInterface* track,
  const std::vector<webrtc::RtpEncodingParameters>* encodings, const json* codecOptions, const json* codec)
{
	std::lock_guard<std::mutex> lock(negotiationMutex);
	CheckOpen();
	const std::string kind = track->kind();

	// The codec lists are worked out first: a bad codec fails before the connection changes.
	json sendingParameters = ortc::GetSendingRtpParameters(kind, *extendedRtpCapabilities);
	json remoteParameters  = ortc::GetSendingRemoteRtpParameters(kind, *extendedRtpCapabilities);
	sendingParameters["codecs"] = ortc::ReduceCodecs(sendingParameters["codecs"], codec);
	remoteParameters["codecs"]  = ortc::ReduceCodecs(remoteParameters["codecs"], codec);
	if (sendingParameters["codecs"].empty())
		throw MediaSoupClientUnsupportedError("cannot produce " + kind);

	webrtc::RtpTransceiverInit init;
	init.direction      = webrtc::RtpTransceiverDirection::kSendOnly;
	init.stream_ids     = { streamId };
	init.send_encodings = SendEncodings(encodings);
	auto transceiver    = pc->AddTransceiver(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(track), init);

	bool offerApplied = false;
	try
	{
		auto offer = pc->CreateOffer();
		std::unique_ptr<webrtc::SessionDescriptionInterface> localOffer = offer->Clone();
		pc->SetLocalDescription(std::move(offer));
		offerApplied = true;

		const std::string mid = transceiver->mid().value_or("");
		const auto* media     = sdp::FindMedia(*localOffer, mid);
		if (mid.empty() || !media)
			throw MediaSoupClientError("the local offer has no section for the new sender");
		sendingParameters["codecs"] = OfferedCodecs(sendingParameters["codecs"], *media);
		remoteParameters["codecs"]  = OfferedCodecs(remoteParameters["codecs"], *media);

		sendingParameters["mid"]              = mid;
		sendingParameters["headerExtensions"] = OfferedHeaderExtensions(sendingParameters["headerExtensions"], *media);
		remoteParameters["headerExtensions"]  = OfferedHeaderExtensions(remoteParameters["headerExtensions"], *media);
		sendingParameters["rtcp"] = { { "cname", sdp::GetCname(*media) }, { "reducedSize", true }, { "mux", true } };
		ApplyOpusOptions(sendingParameters["codecs"][0], codecOptions);

		const std::vector<std::string> rids = sdp::GetSendRids(*media);
		json encodingsJson                  = json::array();
		if (!rids.empty())
		{
			for (size_t i = 0; i < rids.size(); ++i)
			{
				json encoding = i < init.send_encodings.size() ? EncodingJson(init.send_encodings[i]) : json::object();
				encoding["rid"] = rids[i];
				encodingsJson.push_back(encoding);
			}
		}
		else
		{
			encodingsJson = sdp::GetSsrcEncodings(*media);
			if (encodingsJson.empty())
				throw MediaSoupClientError("the local offer has no SSRC for the new sender");
			if (!init.send_encodings.empty())
				encodingsJson[0].update(EncodingJson(init.send_encodings[0]));
		}
		sendingParameters["encodings"] = encodingsJson;

		sdp::RemoteMediaSection section;
		section.mid           = mid;
		section.kind          = kind;
		section.rtpParameters = remoteParameters;
		section.codecOptions  = codecOptions ? *codecOptions : json();
		section.rids          = rids;
		sections[mid]         = section;
		try
		{
			pc->SetRemoteDescription(webrtc::SdpType::kAnswer, BuildAnswer(*localOffer));
		}
		catch (...)
		{
			sections.erase(mid);
			throw;
		}
		transceivers[mid] = transceiver;
		if (bundleMid.empty())
			bundleMid = mid;
		MSC_DEBUG("sending %s on mid %s", kind.c_str(), mid.c_str());
		return { mid, transceiver->sender(), sendingParameters };
	}
	catch (...)
	{
		if (offerApplied)
		{
			try
			{
				pc->RollbackLocalDescription();
			}
			catch (const std::exception& error)
			{
				MSC_WARN("rollback failed: %s", error.what());
			}
		}
		DiscardTransceiver(transceiver);
		throw;
	}
}

void SendHandler::StopSending(const std::string& localId)
{
	std::lock_guard<std::mutex> lock(negotiationMutex);
	auto transceiver = Transceiver(localId);
	if (!transceiver)
		return;
	transceivers.erase(localId);
	if (localId == bundleMid)
	{
		transceiver->sender()->SetTrack(nullptr);
		auto result = transceiver->SetDirectionWithError(webrtc::RtpTransceiverDirection::kInactive);
		if (!result.ok())
			MSC_WARN("making mid %s inactive failed: %s", localId.c_str(), result.message());
		sections[localId].state = sdp::RemoteMediaSection::State::Inactive;
		sections[localId].rids.clear();
	}
	else
	{
		sections.erase(localId);
		DiscardTransceiver(transceiver);
	}
	if (IsClosed())
		return;
	try
	{
		Renegotiate();
	}
	catch (const std::exception& error)
	{
		MSC_ERROR("renegotiation after closing mid %s failed: %s", localId.c_str(), error.what());
	}
}

void SendHandler::ReplaceTrack(const std::string& localId, webrtc::MediaStreamTrackInterface* track)
{
	std::lock_guard<std::mutex> lock(negotiationMutex);
	CheckOpen();
	auto transceiver = Transceiver(localId);
	if (!transceiver)
		throw MediaSoupClientInvalidStateError("no sender for mid " + localId);
	if (!transceiver->sender()->SetTrack(track))
		throw MediaSoupClientError("the sender refused the track");
}

void SendHandler::SetMaxSpatialLayer(const std::string& localId, uint8_t spatialLayer)
{
	std::lock_guard<std::mutex> lock(negotiationMutex);
	CheckOpen();
	auto transceiver = Transceiver(localId);
	if (!transceiver)
		throw MediaSoupClientInvalidStateError("no sender for mid " + localId);
	auto parameters = transceiver->sender()->GetParameters();
	for (size_t i = 0; i < parameters.encodings.size(); ++i)
		parameters.encodings[i].active = i <= spatialLayer;
	auto result = transceiver->sender()->SetParameters(parameters);
	if (!result.ok())
		throw MediaSoupClientError(std::string("cannot set the encodings: ") + result.message());
}

json SendHandler::GetSenderStats(rtc::scoped_refptr<webrtc::RtpSenderInterface> sender)
{
	CheckOpen();
	return pc->GetStats(sender);
}

void SendHandler::Renegotiate()
{
	auto offer = pc->CreateOffer();
	std::unique_ptr<webrtc::SessionDescriptionInterface> localOffer = offer->Clone();
	pc->SetLocalDescription(std::move(offer));
	pc->SetRemoteDescription(webrtc::SdpType::kAnswer, BuildAnswer(*localOffer));
}

std::string SendHandler::BuildAnswer(const webrtc::SessionDescriptionInterface& offer)
{
	std::vector<sdp::RemoteMediaSection> answerSections;
	for (const auto& content : offer.description()->contents())
	{
		const auto* media = content.media_description();
		auto known        = sections.find(content.name);
		if (!content.rejected && known != sections.end())
		{
			answerSections.push_back(known->second);
			continue;
		}
		// A stopped sender (or one this transport does not know): rejected in the answer too.
		sdp::RemoteMediaSection rejected;
		rejected.mid   = content.name;
		rejected.kind  = media && media->type() == cricket::MEDIA_TYPE_AUDIO ? "audio" : "video";
		rejected.state = sdp::RemoteMediaSection::State::Rejected;
		json codecs    = media ? sdp::ExtractCodecs(*media) : json::array();
		rejected.rtpParameters = { { "codecs", codecs.empty() ? json::array() : json::array({ codecs[0] }) },
			                         { "headerExtensions", json::array() } };
		answerSections.push_back(rejected);
	}
	return remoteSdp.value().CreateAnswer(answerSections);
}

rtc::scoped_refptr<webrtc::RtpTransceiverInterface> SendHandler::Transceiver(const std::string& localId) const
{
	auto it = transceivers.find(localId);
	return it == transceivers.end() ? nullptr : it->second;
}

void SendHandler::DiscardTransceiver(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver)
{
	transceiver->sender()->SetTrack(nullptr);
	auto result = transceiver->StopStandard();
	if (!result.ok())
		MSC_WARN("stopping a transceiver failed: %s", result.message());
}
} // namespace mediasoupclient::detail
