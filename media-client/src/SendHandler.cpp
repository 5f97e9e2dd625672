// Negotiates outgoing media: the engine writes the offers, and this code writes the answers on the
// server's behalf. Send adds a transceiver, reads from the offer what the engine chose for it, and
// records a section from which the answer is built. sections holds what each mid is answered with,
// transceivers the senders in use, and bundleMid the section that carries the transport, which is
// kept once chosen. The calls that change or look up these hold negotiationMutex, so one offer and
// answer exchange ends before the next begins.
#define MSC_CLASS "SendHandler"

#include "Handler.hpp"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "ortc.hpp"
#include "sdp/LocalSdp.hpp"

#include <algorithm>

using json = nlohmann::json;

namespace mediasoupclient::detail {
namespace {
// Writes only what was set, and active only when it is false. An encoding with rid "r0" and a
// limit of 500000 gives {"rid":"r0","maxBitrate":500000}.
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
    // Three encodings without names become r0, r1 and r2; a name already given stays. A single
    // encoding gets none, as there is nothing to tell apart.
    if (out.size() > 1) {
        for (size_t i = 0; i < out.size(); ++i) {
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
    for (const auto& ext : extensions) {
        for (const auto& offered : media.rtp_header_extensions()) {
            if (offered.uri == ext["uri"]) {
                json kept = ext;
                // An extension the router numbers 4 and the offer 3 goes out as 3.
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
    json out = json::array();
    // Payload type of the last media codec handled. An RTX entry finds its partner through it, so
    // it must come after its media codec in the list.
    int mediaPayloadType{-1};
    for (const auto& codec : codecs) {
        json kept = codec;
        // Say VP8 is 101 with RTX 102 in codecs, and 96 with RTX 97 in the offer: VP8 is set to
        // 96, then the offered RTX whose apt is 96 is found, and the entry becomes 97 with apt 96.
        if (ortc::IsRtxCodec(codec)) {
            auto rtx = std::find_if(offered.begin(), offered.end(), [&](const json& o) {
                return ortc::IsRtxCodec(o) &&
                       ortc::ParameterText(o["parameters"].value("apt", json())) == std::to_string(mediaPayloadType);
            });
            // The media codec works without its RTX partner, so the entry is dropped and this is
            // not an error.
            if (rtx == offered.end())
                continue;
            kept["payloadType"] = (*rtx)["payloadType"];
            kept["parameters"]["apt"] = mediaPayloadType;
        } else {
            // The same payload type is preferred, because more than one offered codec may match;
            // another match is taken only when there is none.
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
            mediaPayloadType = ortc::ReadInt((*local)["payloadType"], "payloadType");
        }
        out.push_back(kept);
    }
    return out;
}

void ApplyOpusOptions(json& codec, const json* codecOptions)
{
    if (!codecOptions || !codecOptions->is_object() || codec.value("mimeType", "") != "audio/opus")
        return;
    // Only booleans count: opusDtx true writes usedtx as 1 and false writes 0, while a missing
    // option or one of another type leaves the parameter as it was.
    auto flag = [&](const char* option, const char* parameter) {
        auto it = codecOptions->find(option);
        if (it != codecOptions->end() && it->is_boolean())
            codec["parameters"][parameter] = it->get<bool>() ? 1 : 0;
    };
    flag("opusStereo", "sprop-stereo");
    flag("opusFec", "useinbandfec");
    flag("opusDtx", "usedtx");
}
// What the local offer gave a new sender: its parameters as the server is told them, those the
// answer is written from, and its simulcast rids.
struct OfferedSender {
    json sending;
    json remote;
    std::vector<std::string> rids;
};

// Rewrites both parameter sets with the numbers the offer chose, since the server must be told
// what the engine will put in its packets. Throws when the offer lacks a media codec or, without
// rids, an SSRC.
OfferedSender SenderFromOffer(json sendingParameters, json remoteParameters,
                              const cricket::MediaContentDescription& media, const std::string& mid,
                              const std::vector<webrtc::RtpEncodingParameters>& sendEncodings, const json* codecOptions)
{
    sendingParameters["codecs"] = OfferedCodecs(sendingParameters["codecs"], media);
    remoteParameters["codecs"] = OfferedCodecs(remoteParameters["codecs"], media);

    sendingParameters["mid"] = mid;
    sendingParameters["headerExtensions"] = OfferedHeaderExtensions(sendingParameters["headerExtensions"], media);
    remoteParameters["headerExtensions"] = OfferedHeaderExtensions(remoteParameters["headerExtensions"], media);
    sendingParameters["rtcp"] = {{"cname", sdp::GetCname(media)}, {"reducedSize", true}, {"mux", true}};
    ApplyOpusOptions(sendingParameters["codecs"][0], codecOptions);

    const std::vector<std::string> rids = sdp::GetSendRids(media);
    json encodingsJson = json::array();
    if (!rids.empty()) {
        for (size_t i = 0; i < rids.size(); ++i) {
            // Matched by position: the rid at index i takes the encoding at index i, and a rid
            // beyond the list carries just its name.
            json encoding = i < sendEncodings.size() ? EncodingJson(sendEncodings[i]) : json::object();
            encoding["rid"] = rids[i];
            encodingsJson.push_back(encoding);
        }
    } else {
        encodingsJson = sdp::GetSsrcEncodings(media);
        if (encodingsJson.empty())
            throw MediaSoupClientError("the local offer has no SSRC for the new sender");
        if (!sendEncodings.empty())
            encodingsJson[0].update(EncodingJson(sendEncodings[0]));
    }
    sendingParameters["encodings"] = encodingsJson;
    return {std::move(sendingParameters), std::move(remoteParameters), rids};
}
} // namespace

// A failure is undone by how far the call got. Before the offer is applied, the section is
// forgotten and the transceiver parked; afterwards the engine awaits an answer, so AbandonSection
// has to finish the exchange. The track must not be null.
SendResult SendHandler::Send(webrtc::MediaStreamTrackInterface* track,
                             const std::vector<webrtc::RtpEncodingParameters>* encodings, const json* codecOptions, const json* codec)
{
    std::lock_guard<std::mutex> lock(negotiationMutex);
    CheckOpen();
    const std::string kind = track->kind();

    // The codec lists are worked out first: a bad codec fails before the connection changes.
    json sendingParameters = ortc::GetSendingRtpParameters(kind, *extendedRtpCapabilities);
    json remoteParameters = ortc::GetSendingRemoteRtpParameters(kind, *extendedRtpCapabilities);
    // Both lists are reduced by the same codec, so what the server is told and what the answer
    // says stay in step.
    sendingParameters["codecs"] = ortc::ReduceCodecs(sendingParameters["codecs"], codec);
    remoteParameters["codecs"] = ortc::ReduceCodecs(remoteParameters["codecs"], codec);
    if (sendingParameters["codecs"].empty())
        throw MediaSoupClientUnsupportedError("cannot produce " + kind);

    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {streamId};
    init.send_encodings = SendEncodings(encodings);
    auto transceiver = pc->AddTransceiver(rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>(track), init);

    // The answer is written and checked before the offer is applied: what the engine would refuse
    // in it (anything the server gave that the parser does not take) fails here, and the
    // connection is left as it was, apart from the new transceiver, which is parked for the next
    // negotiation to reject.
    std::string mid;
    std::string answer;
    std::unique_ptr<webrtc::SessionDescriptionInterface> offer;
    SendResult result;
    try {
        offer = pc->CreateOffer();
        // mid stays empty unless the section is found, and the catch below relies on that.
        // newMedia points into offer, so it must not be used once the offer is moved.
        const auto* newMedia = NewSection(*offer, transceiver->sender()->id(), mid);
        if (!newMedia)
            throw MediaSoupClientError("the local offer has no section for the new sender");
        OfferedSender offered = SenderFromOffer(
            std::move(sendingParameters), std::move(remoteParameters), *newMedia, mid, init.send_encodings, codecOptions);

        sdp::RemoteMediaSection section;
        section.mid = mid;
        section.kind = kind;
        section.rtpParameters = offered.remote;
        section.codecOptions = codecOptions ? *codecOptions : json();
        section.rids = offered.rids;
        // Has to be entered before BuildAnswer, which would otherwise answer this mid as an
        // unknown sender.
        sections[mid] = section;
        answer = BuildAnswer(*offer);
        CheckAnswer(answer);
        result = {mid, transceiver->sender(), offered.sending};
    } catch (...) {
        if (!mid.empty())
            sections.erase(mid);
        ParkTransceiver(transceiver);
        throw;
    }

    // SetLocalDescription takes the offer away, while AbandonSection and AdoptBundleCarrier still
    // need its sections.
    std::unique_ptr<webrtc::SessionDescriptionInterface> appliedOffer = offer->Clone();
    try {
        pc->SetLocalDescription(std::move(offer));
    } catch (...) {
        sections.erase(mid);
        ParkTransceiver(transceiver);
        throw;
    }
    try {
        // The transceiver gets its mid when the local offer is applied; a different one would mean
        // the parameters describe another m-line.
        if (transceiver->mid().value_or("") != mid)
            throw MediaSoupClientError("the new sender did not take the section of the local offer");
        pc->SetRemoteDescription(webrtc::SdpType::kAnswer, answer);
    } catch (...) {
        AbandonSection(mid, transceiver, *appliedOffer);
        throw;
    }
    // Entered only after the answer is taken, so the other methods do not find a sender that is
    // half set up.
    transceivers[mid] = transceiver;
    AdoptBundleCarrier(*appliedOffer);
    MSC_DEBUG("sending %s on mid %s", kind.c_str(), mid.c_str());
    return result;
}

const cricket::MediaContentDescription* SendHandler::NewSection(
    const webrtc::SessionDescriptionInterface& offer, const std::string& senderId, std::string& mid) const
{
    // The open section that announces the new sender.
    for (const auto& content : offer.description()->contents()) {
        const auto* media = content.media_description();
        if (content.rejected || !media || sections.count(content.name) != 0)
            continue;
        for (const auto& stream : media->streams()) {
            // The sender's id stands in the offer as a stream id, which is how its section is
            // recognised.
            if (stream.id == senderId) {
                mid = content.name;
                return media;
            }
        }
    }
    return nullptr;
}

// Parses and throws the result away; the connection is not involved, so a refusal here changes
// nothing in it.
void SendHandler::CheckAnswer(const std::string& answer)
{
    webrtc::SdpParseError error;
    if (!webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer, &error))
        throw MediaSoupClientError("invalid remote SDP: " + error.description);
}

void SendHandler::AbandonSection(const std::string& mid,
                                 rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver, const webrtc::SessionDescriptionInterface& offer)
{
    // The offer with the new section is applied: the negotiation ends with that section rejected,
    // so the engine stops the transceiver and lets its m-line go as it does for a closed producer.
    // Only when the engine takes no answer at all is the offer rolled back; the parked transceiver
    // is then rejected by the next negotiation.
    sections.erase(mid);
    ParkTransceiver(transceiver);
    try {
        // With the mid erased above, BuildAnswer falls back to a placeholder for it: rejected, or
        // inactive if it is the first open section and no carrier has been chosen.
        pc->SetRemoteDescription(webrtc::SdpType::kAnswer, BuildAnswer(offer));
        AdoptBundleCarrier(offer);
        return;
    } catch (const std::exception& error) {
        MSC_WARN("answer without the refused sender not taken: %s", error.what());
    }
    try {
        pc->RollbackLocalDescription();
    } catch (const std::exception& error) {
        MSC_WARN("rollback failed: %s", error.what());
    }
}

void SendHandler::ParkTransceiver(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver)
{
    // A transceiver stopped before it was negotiated keeps the m-line index its offer gave it, and
    // the engine would pair the next sender's m-line with it: it is made inactive instead, offered
    // again, and rejected there.
    transceiver->sender()->SetTrack(nullptr);
    auto result = transceiver->SetDirectionWithError(webrtc::RtpTransceiverDirection::kInactive);
    if (!result.ok())
        MSC_WARN("parking a transceiver failed: %s", result.message());
}

// A localId that is unknown or already stopped is ignored. On a closed handler the bookkeeping is
// still cleared, but nothing is negotiated.
void SendHandler::StopSending(const std::string& localId)
{
    std::lock_guard<std::mutex> lock(negotiationMutex);
    auto transceiver = Transceiver(localId);
    if (!transceiver)
        return;
    transceivers.erase(localId);
    // The carrier's m-line holds the transport the other senders share, so it stays, inactive and
    // without a track.
    if (localId == bundleMid) {
        transceiver->sender()->SetTrack(nullptr);
        auto result = transceiver->SetDirectionWithError(webrtc::RtpTransceiverDirection::kInactive);
        if (!result.ok())
            MSC_WARN("making mid %s inactive failed: %s", localId.c_str(), result.message());
        sections[localId].state = sdp::RemoteMediaSection::State::Inactive;
        sections[localId].rids.clear();
    } else {
        sections.erase(localId);
        DiscardTransceiver(transceiver);
    }
    if (IsClosed())
        return;
    try {
        Renegotiate();
    } catch (const std::exception& error) {
        // Logged and not thrown: the producer's destructor calls this, and an exception leaving a
        // destructor ends the program.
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
    // WebRTC accepts only parameters from a recent GetParameters on the same sender, so they are
    // read, changed and handed straight back.
    auto parameters = transceiver->sender()->GetParameters();
    // With three encodings, layer 1 leaves 0 and 1 on and turns 2 off; layer 2 or higher turns all
    // three on.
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

// Offers the current transceivers again and answers from sections, so both must be up to date
// before the call. The caller holds negotiationMutex.
void SendHandler::Renegotiate()
{
    auto offer = pc->CreateOffer();
    std::unique_ptr<webrtc::SessionDescriptionInterface> localOffer = offer->Clone();
    pc->SetLocalDescription(std::move(offer));
    pc->SetRemoteDescription(webrtc::SdpType::kAnswer, BuildAnswer(*localOffer));
    AdoptBundleCarrier(*localOffer);
}

// Gives one answer section per offered section in the same order, as SDP requires. With no carrier
// chosen, an offer of a parked sender's 0 and a new sender's 1 is answered inactive and active;
// once another mid is the carrier, an unknown 0 is rejected.
std::string SendHandler::BuildAnswer(const webrtc::SessionDescriptionInterface& offer)
{
    std::vector<sdp::RemoteMediaSection> answerSections;
    bool carrierSeen = !bundleMid.empty();
    for (const auto& content : offer.description()->contents()) {
        auto known = sections.find(content.name);
        if (!content.rejected && known != sections.end()) {
            answerSections.push_back(known->second);
            carrierSeen = true;
            continue;
        }
        // A stopped sender (or one this transport does not know): rejected in the answer too,
        // unless it is the first open section of the first negotiation, which carries the bundled
        // transport: that one (a parked sender's) is kept without media.
        const bool carrier = !content.rejected && !carrierSeen;
        carrierSeen = carrierSeen || carrier;
        answerSections.push_back(Placeholder(content, carrier ? sdp::RemoteMediaSection::State::Inactive
                                                              : sdp::RemoteMediaSection::State::Rejected));
    }
    return remoteSdp.value().CreateAnswer(answerSections);
}

sdp::RemoteMediaSection SendHandler::Placeholder(const cricket::ContentInfo& content, sdp::RemoteMediaSection::State state)
{
    const auto* media = content.media_description();
    sdp::RemoteMediaSection section;
    section.mid = content.name;
    section.kind = media && media->type() == cricket::MEDIA_TYPE_AUDIO ? "audio" : "video";
    section.state = state;
    json codecs = media ? sdp::ExtractCodecs(*media) : json::array();
    // An m-line has to list at least one format even without media, so the first offered codec is
    // kept where there is one.
    section.rtpParameters = {{"codecs", codecs.empty() ? json::array() : json::array({codecs[0]})},
                             {"headerExtensions", json::array()}};
    return section;
}

// Fixes the carrier once, after an answer has been accepted, and picks the first section the offer
// does not reject, the same one BuildAnswer kept open.
void SendHandler::AdoptBundleCarrier(const webrtc::SessionDescriptionInterface& offer)
{
    if (!bundleMid.empty())
        return;
    for (const auto& content : offer.description()->contents()) {
        if (content.rejected)
            continue;
        bundleMid = content.name;
        // A carrier without a live sender needs an entry of its own, or the next BuildAnswer would
        // find it unknown and reject it.
        if (sections.count(content.name) == 0)
            sections[content.name] = Placeholder(content, sdp::RemoteMediaSection::State::Inactive);
        return;
    }
}

rtc::scoped_refptr<webrtc::RtpTransceiverInterface> SendHandler::Transceiver(const std::string& localId) const
{
    auto it = transceivers.find(localId);
    return it == transceivers.end() ? nullptr : it->second;
}

void SendHandler::DiscardTransceiver(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver)
{
    transceiver->sender()->SetTrack(nullptr);
    // Stopping is completed by negotiation, where the m-line is then rejected, so StopSending
    // renegotiates afterwards.
    auto result = transceiver->StopStandard();
    if (!result.ok())
        MSC_WARN("stopping a transceiver failed: %s", result.message());
}
} // namespace mediasoupclient::detail
