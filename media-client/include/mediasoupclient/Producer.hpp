#ifndef MEDIASOUPCLIENT_PRODUCER_HPP
#define MEDIASOUPCLIENT_PRODUCER_HPP

// A published track on a send transport.
//
// Thread affinity: any thread; calls are serialised with the other work of its transport.
// OnTransportClose runs on the thread that closes the transport.

#include <api/media_stream_interface.h>
#include <api/rtp_sender_interface.h>
#include <api/scoped_refptr.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace mediasoupclient {
namespace detail {
class SendHandler;
class TransportLink;
} // namespace detail

class Producer {
public:
    class Listener {
    public:
        virtual void OnTransportClose(Producer* producer) = 0;
        virtual ~Listener() = default;
    };

    ~Producer();
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    const std::string& GetId() const;
    const std::string& GetLocalId() const;
    bool IsClosed() const;
    std::string GetKind() const;
    webrtc::RtpSenderInterface* GetRtpSender() const;
    webrtc::MediaStreamTrackInterface* GetTrack() const;
    // The parameters the server was given: "mid", "codecs", "headerExtensions", "encodings" (at
    // least one), "rtcp".
    const nlohmann::json& GetRtpParameters() const;
    bool IsPaused() const;
    uint8_t GetMaxSpatialLayer() const;
    nlohmann::json& GetAppData();
    nlohmann::json GetStats() const;

    // Stops sending, removes the sender from the transport and renegotiates. Idempotent.
    void Close();
    // Local only: the track is disabled while paused.
    void Pause();
    void Resume();
    // Sends another track of the same kind without renegotiation. Throws on a closed producer or a
    // track of another kind.
    void ReplaceTrack(webrtc::MediaStreamTrackInterface* track);
    // Simulcast: only the encodings up to this index stay active.
    void SetMaxSpatialLayer(uint8_t spatialLayer);

private:
    friend class SendTransport;
    friend class detail::TransportLink;
    Producer(
        std::shared_ptr<detail::SendHandler> handler, std::shared_ptr<detail::TransportLink> link,
        Listener* listener, const std::string& id, const std::string& localId,
        rtc::scoped_refptr<webrtc::RtpSenderInterface> rtpSender,
        rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, const nlohmann::json& rtpParameters,
        const nlohmann::json& appData);
    // The transport closed under the producer.
    void TransportClosed();
    bool MarkClosed();
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> CurrentTrack() const;

    std::shared_ptr<detail::SendHandler> handler;
    std::shared_ptr<detail::TransportLink> link;
    Listener* listener;
    std::string id;
    std::string localId;
    rtc::scoped_refptr<webrtc::RtpSenderInterface> rtpSender;
    mutable std::mutex trackMutex;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    std::string kind;
    nlohmann::json rtpParameters;
    nlohmann::json appData;
    std::atomic<bool> closed{false};
    std::atomic<bool> paused{false};
    std::atomic<uint8_t> maxSpatialLayer{0};
};
} // namespace mediasoupclient

#endif
