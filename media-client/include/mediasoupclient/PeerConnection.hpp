#ifndef MEDIASOUPCLIENT_PEER_CONNECTION_HPP
#define MEDIASOUPCLIENT_PEER_CONNECTION_HPP

// A WebRTC peer connection with blocking forms of its asynchronous calls.
//
// Thread affinity: any thread except the engine's signaling thread (the blocking calls wait for
// work done there). Listener calls arrive on the signaling thread.

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace mediasoupclient {
class PeerConnection {
public:
    class Options {
    public:
        webrtc::PeerConnectionInterface::RTCConfiguration config;
        // The process-wide factory; not owned. Its options are its owner's: a server on this
        // machine is reached only when the owner has cleared their network_ignore_mask.
        webrtc::PeerConnectionFactoryInterface* factory{nullptr};
    };

    class Listener {
    public:
        virtual void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) = 0;
        virtual ~Listener() = default;
    };

    // Throws MediaSoupClientError when the engine refuses the configuration.
    PeerConnection(Listener* listener, const Options& options);
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    std::unique_ptr<webrtc::SessionDescriptionInterface> CreateOffer();
    std::unique_ptr<webrtc::SessionDescriptionInterface> CreateAnswer();
    void SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> description);
    void SetRemoteDescription(webrtc::SdpType type, const std::string& sdp);
    void RollbackLocalDescription();

    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> AddTransceiver(
        rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, const webrtc::RtpTransceiverInit& init);
    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> AddTransceiver(
        cricket::MediaType mediaType, const webrtc::RtpTransceiverInit& init = webrtc::RtpTransceiverInit());
    std::vector<rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> GetTransceivers() const;
    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> GetTransceiverByMid(const std::string& mid) const;

    nlohmann::json GetStats();
    nlohmann::json GetStats(rtc::scoped_refptr<webrtc::RtpSenderInterface> sender);
    nlohmann::json GetStats(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver);
    void Close();

    // The text of a ICE connection state: "new", "checking", "connected", ...
    static const char* IceStateText(webrtc::PeerConnectionInterface::IceConnectionState state);

private:
    class Observer;

    std::unique_ptr<Observer> observer;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
};
} // namespace mediasoupclient

#endif
