#include "NativeCapabilities.hpp"

#include "ortc.hpp"
#include "sdp/LocalSdp.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace mediasoupclient::detail {
namespace {
class SilentListener : public PeerConnection::Listener {
public:
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState) override
    {
    }
};

nlohmann::json ProbeNativeRtpCapabilities(const PeerConnection::Options& options)
{
    SilentListener listener;
    PeerConnection::Options probeOptions = options;
    probeOptions.config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    PeerConnection pc(&listener, probeOptions);
    pc.AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
    // With simulcast encodings the engine also offers the rid header extensions.
    webrtc::RtpTransceiverInit simulcast;
    simulcast.send_encodings.resize(2);
    simulcast.send_encodings[0].rid = "r0";
    simulcast.send_encodings[1].rid = "r1";
    pc.AddTransceiver(cricket::MEDIA_TYPE_VIDEO, simulcast);
    auto offer = pc.CreateOffer();
    auto caps = sdp::ExtractRtpCapabilities(*offer);
    pc.Close();
    ortc::ValidateRtpCapabilities(caps);
    return caps;
}

struct CachedCapabilities {
    // Keeps the factory, and with it its address, for as long as the entry exists.
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    std::once_flag probed;
    nlohmann::json capabilities;
};

std::mutex cacheMutex;
// Never destroyed: releasing a factory at exit would need threads that may be gone by then.
auto& cache = *new std::map<webrtc::PeerConnectionFactoryInterface*, std::shared_ptr<CachedCapabilities>>;

std::shared_ptr<CachedCapabilities> EntryFor(webrtc::PeerConnectionFactoryInterface* factory)
{
    std::lock_guard<std::mutex> hold(cacheMutex);
    std::shared_ptr<CachedCapabilities>& entry = cache[factory];
    if (!entry) {
        entry = std::make_shared<CachedCapabilities>();
        entry->factory = rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>(factory);
    }
    return entry;
}
} // namespace

const nlohmann::json& GetNativeRtpCapabilities(const PeerConnection::Options& options)
{
    std::shared_ptr<CachedCapabilities> entry = EntryFor(options.factory);
    // A probe that throws leaves the flag unset: the next caller probes again.
    std::call_once(entry->probed, [&] { entry->capabilities = ProbeNativeRtpCapabilities(options); });
    return entry->capabilities;
}
} // namespace mediasoupclient::detail
