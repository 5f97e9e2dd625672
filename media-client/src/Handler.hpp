#pragma once

// The peer connection behind one transport, with what both directions share: the local DTLS
// identity, the server's transport parameters, the one-time connect and the connection state.
//
// Thread affinity: any thread. negotiationMutex serialises every change of the peer connection;
// it is never held while the application's OnConnect future is waited for. The connection state
// arrives on the engine's signaling thread.

#include "mediasoupclient/PeerConnection.hpp"
#include "mediasoupclient/Transport.hpp"
#include "sdp/RemoteSdp.hpp"

#include <pc/session_description.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace mediasoupclient::detail {
class Handler : public PeerConnection::Listener {
public:
    Handler(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
            const nlohmann::json& dtlsParameters, const PeerConnection::Options* options,
            std::shared_ptr<const nlohmann::json> extendedRtpCapabilities);
    // Without a device or the server's transport parameters (for a transport made ahead): they
    // are given through Complete before the handler is attached to its transport.
    explicit Handler(const PeerConnection::Options* options);
    ~Handler() override;

    // Validates the server's transport parameters and keeps them with the device's capabilities;
    // throws MediaSoupClientTypeError when they are malformed. Called once, before any other use
    // of a handler made without them.
    void Complete(std::shared_ptr<const nlohmann::json> extendedRtpCapabilities,
                  const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                  const nlohmann::json& dtlsParameters);

    // The transport the listener calls name; Detach stops every further listener call.
    void Attach(Transport* transport, Transport::Listener* listener);
    void Detach();

    // The first caller asks OnConnect and waits for its future without any lock; callers meanwhile
    // wait for that outcome. A failure leaves the transport unconnected, so a later call retries.
    void EnsureConnected();

    std::string GetConnectionState() const;
    // The matched capabilities of the device that created this transport (a copy it shares).
    const nlohmann::json& ExtendedRtpCapabilities() const
    {
        return *extendedRtpCapabilities;
    }
    nlohmann::json GetStats();
    bool IsClosed() const;
    void Close();

    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;

protected:
    void CheckOpen() const;

    std::mutex negotiationMutex;
    std::shared_ptr<const nlohmann::json> extendedRtpCapabilities;
    // Empty only in a handler made ahead, until Complete (as are the capabilities).
    std::optional<sdp::RemoteSdp> remoteSdp;
    // The stream id (and RTCP CNAME) of everything this transport sends.
    std::string streamId;
    std::unique_ptr<PeerConnection> pc;

private:
    Handler(std::optional<sdp::RemoteSdp> remote, const PeerConnection::Options* options,
            std::shared_ptr<const nlohmann::json> extendedRtpCapabilities);

    nlohmann::json localDtlsParameters;
    std::atomic<bool> closed{false};

    mutable std::recursive_mutex listenerMutex;
    Transport* transport{nullptr};
    Transport::Listener* listener{nullptr};

    enum class ConnectState {
        NotConnected,
        Connecting,
        Connected
    };
    std::mutex connectMutex;
    std::condition_variable connectChanged;
    ConnectState connectState{ConnectState::NotConnected};

    mutable std::mutex stateMutex;
    std::string connectionState{"new"};
};

struct SendResult {
    std::string localId;
    rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
    nlohmann::json rtpParameters;
};

class SendHandler : public Handler {
public:
    using Handler::Handler;

    // Adds a sender for the track and completes the negotiation with the server's answer.
    SendResult Send(webrtc::MediaStreamTrackInterface* track,
                    const std::vector<webrtc::RtpEncodingParameters>* encodings, const nlohmann::json* codecOptions,
                    const nlohmann::json* codec);
    // Stops the sender and renegotiates; errors are logged, never thrown.
    void StopSending(const std::string& localId);
    void ReplaceTrack(const std::string& localId, webrtc::MediaStreamTrackInterface* track);
    void SetMaxSpatialLayer(const std::string& localId, uint8_t spatialLayer);
    nlohmann::json GetSenderStats(rtc::scoped_refptr<webrtc::RtpSenderInterface> sender);

private:
    void Renegotiate();
    std::string BuildAnswer(const webrtc::SessionDescriptionInterface& offer);
    // The offer's open section of the new sender (its mid in mid); null if none.
    const cricket::MediaContentDescription* NewSection(
        const webrtc::SessionDescriptionInterface& offer, const std::string& senderId, std::string& mid) const;
    // Throws MediaSoupClientError when the engine's parser does not take the answer.
    static void CheckAnswer(const std::string& answer);
    // After a refused answer to an applied offer: ends the negotiation without the new sender.
    void AbandonSection(const std::string& mid, rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver,
                        const webrtc::SessionDescriptionInterface& offer);
    static sdp::RemoteMediaSection Placeholder(const cricket::ContentInfo& content, sdp::RemoteMediaSection::State state);
    // After the first negotiation that took: its first open section carries the bundled transport.
    void AdoptBundleCarrier(const webrtc::SessionDescriptionInterface& offer);
    void ParkTransceiver(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver);
    rtc::scoped_refptr<webrtc::RtpTransceiverInterface> Transceiver(const std::string& localId) const;
    void DiscardTransceiver(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver);

    std::map<std::string, sdp::RemoteMediaSection> sections;
    std::map<std::string, rtc::scoped_refptr<webrtc::RtpTransceiverInterface>> transceivers;
    // The first negotiated section carries the bundled transport: it is never stopped, only made
    // inactive, so that the transport the server knows stays in use.
    std::string bundleMid;
};

struct RecvResult {
    std::string localId;
    rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
};

class RecvHandler : public Handler {
public:
    using Handler::Handler;

    // Offers the consumer's stream and applies the engine's answer.
    RecvResult Receive(const std::string& id, const std::string& kind, const nlohmann::json& rtpParameters);
    // Removes the stream from the offer and renegotiates; errors are logged, never thrown.
    void StopReceiving(const std::string& localId);
    nlohmann::json GetReceiverStats(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver);

private:
    void Negotiate();
    std::string NewMid(const nlohmann::json& rtpParameters);

    // In m-line order; a closed consumer's section stays (rejected) until a new consumer takes it.
    std::vector<sdp::RemoteMediaSection> sections;
    // Every mid this transport ever offered: one is never given twice, not even after its section
    // was taken by another consumer.
    std::set<std::string> usedMids;
    uint32_t midCounter{0};
};
} // namespace mediasoupclient::detail
