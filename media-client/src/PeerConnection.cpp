// Turns WebRTC's callback-driven peer connection into calls that block and then return a value or
// throw. For descriptions and statistics, a method makes a one-shot observer, hands it to the
// engine and waits on the future of the promise inside it; the observer's callback fills that
// promise from the engine's thread. Adding and listing transceivers goes straight through. A
// separate long-lived observer passes ICE connection changes to the listener. The blocking calls
// must not be made on the signaling thread, which could then end up waiting for itself.
#define MSC_CLASS "PeerConnection"

#include "mediasoupclient/PeerConnection.hpp"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"

#include <api/stats/rtc_stats_collector_callback.h>
#include <api/stats/rtc_stats_report.h>

#include <chrono>
#include <future>

using json = nlohmann::json;

namespace mediasoupclient {
namespace {
// The engine answers on its signaling thread; a stopped thread must not hang the caller.
constexpr auto kEngineTimeout = std::chrono::seconds(30);

// get() hands over the value or rethrows what the observer stored, so an engine failure surfaces
// in the calling thread as MediaSoupClientError. A timeout gives up only the waiting: the request
// is not cancelled, and the engine may still carry it out later.
template <typename T>
T WaitForEngine(std::future<T>& future, const char* what)
{
    if (future.wait_for(kEngineTimeout) != std::future_status::ready)
        throw MediaSoupClientError(std::string(what) + " timed out");
    return future.get();
}

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        // The engine passes ownership with the raw pointer; wrapping it at once means the
        // description is freed even when the waiting caller has timed out.
        promise.set_value(std::unique_ptr<webrtc::SessionDescriptionInterface>(desc));
    }
    void OnFailure(webrtc::RTCError error) override
    {
        promise.set_exception(std::make_exception_ptr(MediaSoupClientError(error.message())));
    }
    // Lives in the ref-counted observer, not on the caller's stack, so an answer after the timeout
    // still finds it.
    std::promise<std::unique_ptr<webrtc::SessionDescriptionInterface>> promise;
};

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
public:
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override
    {
        if (error.ok())
            promise.set_value();
        else
            promise.set_exception(std::make_exception_ptr(MediaSoupClientError(error.message())));
    }
    std::promise<void> promise;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override
    {
        if (error.ok())
            promise.set_value();
        else
            promise.set_exception(std::make_exception_ptr(MediaSoupClientError(error.message())));
    }
    std::promise<void> promise;
};

class StatsCallback : public webrtc::RTCStatsCollectorCallback {
public:
    void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override
    {
        // The report becomes text here, so only a string crosses to the waiting thread.
        promise.set_value(report ? report->ToJson() : std::string("[]"));
    }
    std::promise<std::string> promise;
};

json ParseStats(const std::string& text)
{
    // Parsing with exceptions off marks bad text as discarded: a cut-off "[{" gives an empty array
    // instead of a throw.
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json::array() : parsed;
}
} // namespace

// Forwards ICE connection states to the listener, on whichever thread the engine calls from. The
// empty overrides have to exist because WebRTC declares them pure virtual.
class PeerConnection::Observer : public webrtc::PeerConnectionObserver {
public:
    explicit Observer(Listener* listener) : listener(listener)
    {
    }
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override
    {
    }
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override
    {
    }
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override
    {
    }
    void OnIceCandidate(const webrtc::IceCandidateInterface*) override
    {
    }
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override
    {
        if (listener)
            listener->OnIceConnectionChange(state);
    }

private:
    // Not owned and may be null; a listener that is given must stay alive as long as the
    // connection can report.
    Listener* listener;
};

PeerConnection::PeerConnection(Listener* listener, const Options& options)
    : observer(std::make_unique<Observer>(listener))
{
    if (!options.factory)
        throw MediaSoupClientTypeError("no peer connection factory given");
    // The engine keeps this as a plain pointer, so the observer is built first and must outlive
    // pc.
    webrtc::PeerConnectionDependencies dependencies(observer.get());
    auto result = options.factory->CreatePeerConnectionOrError(options.config, std::move(dependencies));
    if (!result.ok())
        throw MediaSoupClientError(std::string("cannot create a peer connection: ") + result.error().message());
    pc = result.MoveValue();
}

PeerConnection::~PeerConnection()
{
    Close();
}

// The offer is only made, not applied: the caller still passes it to SetLocalDescription. The
// local observer, which hides the member of that name, serves this one request.
std::unique_ptr<webrtc::SessionDescriptionInterface> PeerConnection::CreateOffer()
{
    auto observer = rtc::make_ref_counted<CreateObserver>();
    auto future = observer->promise.get_future();
    pc->CreateOffer(observer.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    return WaitForEngine(future, "CreateOffer");
}

// Needs a remote offer applied first; without one the engine reports a failure, which is thrown
// here.
std::unique_ptr<webrtc::SessionDescriptionInterface> PeerConnection::CreateAnswer()
{
    auto observer = rtc::make_ref_counted<CreateObserver>();
    auto future = observer->promise.get_future();
    pc->CreateAnswer(observer.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    return WaitForEngine(future, "CreateAnswer");
}

void PeerConnection::SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> description)
{
    auto observer = rtc::make_ref_counted<SetLocalObserver>();
    auto future = observer->promise.get_future();
    // The description is given away here, so a caller who needs it afterwards clones it first, as
    // SendHandler does.
    pc->SetLocalDescription(std::move(description), observer);
    WaitForEngine(future, "SetLocalDescription");
}

// Takes back a local offer that was applied but not yet answered. It goes through
// SetLocalDescription, so it waits and throws in the same way.
void PeerConnection::RollbackLocalDescription()
{
    webrtc::SdpParseError error;
    auto rollback = webrtc::CreateSessionDescription(webrtc::SdpType::kRollback, "", &error);
    if (rollback)
        SetLocalDescription(std::move(rollback));
}

void PeerConnection::SetRemoteDescription(webrtc::SdpType type, const std::string& sdp)
{
    webrtc::SdpParseError error;
    // Parsing comes before the engine is involved: text the parser refuses throws with the
    // connection unchanged.
    auto description = webrtc::CreateSessionDescription(type, sdp, &error);
    if (!description) {
        MSC_ERROR("remote SDP rejected by the parser: %s [line: %s]", error.description.c_str(), error.line.c_str());
        throw MediaSoupClientError("invalid remote SDP: " + error.description);
    }
    auto observer = rtc::make_ref_counted<SetRemoteObserver>();
    auto future = observer->promise.get_future();
    pc->SetRemoteDescription(std::move(description), observer);
    WaitForEngine(future, "SetRemoteDescription");
}

rtc::scoped_refptr<webrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, const webrtc::RtpTransceiverInit& init)
{
    auto result = pc->AddTransceiver(track, init);
    if (!result.ok())
        throw MediaSoupClientError(std::string("cannot add a transceiver: ") + result.error().message());
    return result.MoveValue();
}

rtc::scoped_refptr<webrtc::RtpTransceiverInterface> PeerConnection::AddTransceiver(
    cricket::MediaType mediaType, const webrtc::RtpTransceiverInit& init)
{
    auto result = pc->AddTransceiver(mediaType, init);
    if (!result.ok())
        throw MediaSoupClientError(std::string("cannot add a transceiver: ") + result.error().message());
    return result.MoveValue();
}

std::vector<rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> PeerConnection::GetTransceivers() const
{
    return pc->GetTransceivers();
}

rtc::scoped_refptr<webrtc::RtpTransceiverInterface> PeerConnection::GetTransceiverByMid(const std::string& mid) const
{
    for (auto& transceiver : pc->GetTransceivers()) {
        // A transceiver has no mid until a description has given it one, so new ones are passed
        // over.
        if (transceiver->mid() && *transceiver->mid() == mid)
            return transceiver;
    }
    return nullptr;
}

json PeerConnection::GetStats()
{
    auto callback = rtc::make_ref_counted<StatsCallback>();
    auto future = callback->promise.get_future();
    pc->GetStats(callback.get());
    return ParseStats(WaitForEngine(future, "GetStats"));
}

json PeerConnection::GetStats(rtc::scoped_refptr<webrtc::RtpSenderInterface> sender)
{
    auto callback = rtc::make_ref_counted<StatsCallback>();
    auto future = callback->promise.get_future();
    pc->GetStats(sender, callback);
    return ParseStats(WaitForEngine(future, "GetStats"));
}

json PeerConnection::GetStats(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver)
{
    auto callback = rtc::make_ref_counted<StatsCallback>();
    auto future = callback->promise.get_future();
    pc->GetStats(receiver, callback);
    return ParseStats(WaitForEngine(future, "GetStats"));
}

void PeerConnection::Close()
{
    if (pc)
        pc->Close();
}

const char* PeerConnection::IceStateText(webrtc::PeerConnectionInterface::IceConnectionState state)
{
    using State = webrtc::PeerConnectionInterface::IceConnectionState;
    switch (state) {
    case State::kIceConnectionNew:
        return "new";
    case State::kIceConnectionChecking:
        return "checking";
    case State::kIceConnectionConnected:
        return "connected";
    case State::kIceConnectionCompleted:
        return "completed";
    case State::kIceConnectionFailed:
        return "failed";
    case State::kIceConnectionDisconnected:
        return "disconnected";
    case State::kIceConnectionClosed:
        return "closed";
    // Covers the enum's end marker, which is not a real state.
    default:
        return "new";
    }
}
} // namespace mediasoupclient
