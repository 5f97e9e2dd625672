#define MSC_CLASS "RecvHandler"

#include "Handler.hpp"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"

using json = nlohmann::json;

namespace mediasoupclient::detail
{
RecvResult RecvHandler::Receive(const std::string& id, const std::string& kind, const json& rtpParameters)
{
	std::lock_guard<std::mutex> lock(negotiationMutex);
	CheckOpen();

	sdp::RemoteMediaSection section;
	section.mid           = NewMid(rtpParameters);
	section.kind          = kind;
	section.rtpParameters = rtpParameters;
	section.streamId      = rtpParameters["rtcp"].value("cname", std::string("stream-") + id);
	section.trackId       = id;
	sections.push_back(section);

	try
	{
		Negotiate();
	}
	catch (...)
	{
		sections.pop_back();
		try
		{
			Negotiate();
		}
		catch (const std::exception& error)
		{
			MSC_ERROR("renegotiation without the failed consumer failed: %s", error.what());
		}
		throw;
	}

	auto transceiver = pc->GetTransceiverByMid(section.mid);
	if (!transceiver)
		throw MediaSoupClientError("no transceiver for mid " + section.mid);
	auto receiver = transceiver->receiver();
	MSC_DEBUG("receiving %s on mid %s", kind.c_str(), section.mid.c_str());
	return { section.mid, receiver, receiver->track() };
}

void RecvHandler::StopReceiving(const std::string& localId)
{
	std::lock_guard<std::mutex> lock(negotiationMutex);
	auto section = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.mid == localId; });
	if (section == sections.end() || section->state != sdp::RemoteMediaSection::State::Active)
		return;
	// The first bundled section carries the transport: it stays, without media.
	auto bundleTag = std::find_if(sections.begin(), sections.end(), [](const auto& s) {
		return s.state != sdp::RemoteMediaSection::State::Rejected;
	});
	section->state = section == bundleTag ? sdp::RemoteMediaSection::State::Inactive
	                                      : sdp::RemoteMediaSection::State::Rejected;
	if (IsClosed())
		return;
	try
	{
		Negotiate();
	}
	catch (const std::exception& error)
	{
		MSC_ERROR("renegotiation after closing mid %s failed: %s", localId.c_str(), error.what());
	}
}

json RecvHandler::GetReceiverStats(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver)
{
	CheckOpen();
	return pc->GetStats(receiver);
}

void RecvHandler::Negotiate()
{
	pc->SetRemoteDescription(webrtc::SdpType::kOffer, remoteSdp.CreateOffer(sections));
	pc->SetLocalDescription(pc->CreateAnswer());
}

std::string RecvHandler::NewMid(const json& rtpParameters)
{
	// The server marks its packets with its own mid: use it when it is free here.
	auto taken = [this](const std::string& mid) {
		return std::any_of(sections.begin(), sections.end(), [&](const auto& s) { return s.mid == mid; });
	};
	if (rtpParameters.contains("mid") && rtpParameters["mid"].is_string())
	{
		const std::string mid = rtpParameters["mid"].get<std::string>();
		if (!mid.empty() && !taken(mid))
			return mid;
	}
	std::string mid;
	do
		mid = "c" + std::to_string(midCounter++);
	while (taken(mid));
	return mid;
}
} // namespace mediasoupclient::detail
