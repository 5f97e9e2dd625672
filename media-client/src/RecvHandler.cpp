#define MSC_CLASS "RecvHandler"

#include "Handler.hpp"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"

#include <algorithm>
#include <optional>

using json = nlohmann::json;

namespace mediasoupclient::detail {
RecvResult RecvHandler::Receive(const std::string& id, const std::string& kind, const json& rtpParameters)
{
    std::lock_guard<std::mutex> lock(negotiationMutex);
    CheckOpen();

    sdp::RemoteMediaSection section;
    section.mid = NewMid(rtpParameters);
    section.kind = kind;
    section.rtpParameters = rtpParameters;
    section.streamId = rtpParameters["rtcp"].value("cname", std::string("stream-") + id);
    section.trackId = id;

    // A closed consumer's section takes the new stream, so that the offer keeps the size of what is
    // open at once rather than of everything ever consumed. The engine accepts a new mid on an m-line
    // only once the rejection that closed it was negotiated: by then it has stopped that transceiver,
    // or already let it go. The first bundled section carries the transport: it is only ever made
    // inactive, never taken.
    auto reusable = std::find_if(sections.begin(), sections.end(), [this](const auto& s) {
        if (s.state != sdp::RemoteMediaSection::State::Rejected)
            return false;
        auto old = pc->GetTransceiverByMid(s.mid);
        return !old || old->stopped();
    });
    const size_t index = static_cast<size_t>(reusable - sections.begin());
    std::optional<sdp::RemoteMediaSection> replaced;
    if (reusable != sections.end()) {
        replaced = std::move(*reusable);
        *reusable = section;
    } else {
        sections.push_back(section);
    }

    try {
        Negotiate();
    } catch (...) {
        if (replaced)
            sections[index] = std::move(*replaced);
        else
            sections.pop_back();
        try {
            Negotiate();
        } catch (const std::exception& error) {
            MSC_ERROR("renegotiation without the failed consumer failed: %s", error.what());
        }
        throw;
    }

    auto transceiver = pc->GetTransceiverByMid(section.mid);
    if (!transceiver)
        throw MediaSoupClientError("no transceiver for mid " + section.mid);
    auto receiver = transceiver->receiver();
    MSC_DEBUG("receiving %s on mid %s, m-section %zu%s", kind.c_str(), section.mid.c_str(), index,
              replaced ? " (reused)" : "");
    return {section.mid, receiver, receiver->track()};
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
    try {
        Negotiate();
    } catch (const std::exception& error) {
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
    pc->SetRemoteDescription(webrtc::SdpType::kOffer, remoteSdp.value().CreateOffer(sections));
    pc->SetLocalDescription(pc->CreateAnswer());
}

std::string RecvHandler::NewMid(const json& rtpParameters)
{
    // The server marks its packets with its own mid: use it when this transport never gave it.
    auto taken = [this](const std::string& mid) { return usedMids.count(mid) != 0; };
    std::string mid;
    if (rtpParameters.contains("mid") && rtpParameters["mid"].is_string())
        mid = rtpParameters["mid"].get<std::string>();
    if (mid.empty() || taken(mid)) {
        do
            mid = "c" + std::to_string(midCounter++);
        while (taken(mid));
    }
    usedMids.insert(mid);
    return mid;
}
} // namespace mediasoupclient::detail
