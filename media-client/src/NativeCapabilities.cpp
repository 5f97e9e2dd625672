#include "NativeCapabilities.hpp"

#include "sdp/LocalSdp.hpp"

namespace mediasoupclient::detail
{
namespace
{
	class SilentListener : public PeerConnection::Listener
	{
	public:
		void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState) override
		{
		}
	};
} // namespace

nlohmann::json GetNativeRtpCapabilities(const PeerConnection::Options& options)
{
	SilentListener listener;
	PeerConnection::Options probeOptions = options;
	probeOptions.config.sdp_semantics    = webrtc::SdpSemantics::kUnifiedPlan;
	PeerConnection pc(&listener, probeOptions);
	pc.AddTransceiver(cricket::MEDIA_TYPE_AUDIO);
	pc.AddTransceiver(cricket::MEDIA_TYPE_VIDEO);
	auto offer = pc.CreateOffer();
	auto caps  = sdp::ExtractRtpCapabilities(*offer);
	pc.Close();
	return caps;
}
} // namespace mediasoupclient::detail
