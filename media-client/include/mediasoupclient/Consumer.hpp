#ifndef MEDIASOUPCLIENT_CONSUMER_HPP
#define MEDIASOUPCLIENT_CONSUMER_HPP

// A received track on a receive transport.
//
// Thread affinity: any thread; calls are serialised with the other work of its transport.
// OnTransportClose runs on the thread that closes the transport.

#include <api/media_stream_interface.h>
#include <api/rtp_receiver_interface.h>
#include <api/scoped_refptr.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace mediasoupclient {
namespace detail {
class RecvHandler;
class TransportLink;
} // namespace detail

class Consumer {
public:
    class Listener {
    public:
        virtual void OnTransportClose(Consumer* consumer) = 0;
        virtual ~Listener() = default;
    };

    ~Consumer();
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    const std::string& GetId() const;
    const std::string& GetLocalId() const;
    const std::string& GetProducerId() const;
    bool IsClosed() const;
    const std::string& GetKind() const;
    webrtc::RtpReceiverInterface* GetRtpReceiver() const;
    webrtc::MediaStreamTrackInterface* GetTrack() const;
    const nlohmann::json& GetRtpParameters() const;
    bool IsPaused() const;
    nlohmann::json& GetAppData();
    nlohmann::json GetStats() const;

    // Stops receiving and renegotiates. Idempotent.
    void Close();
    // Local only: the received track is disabled while paused.
    void Pause();
    void Resume();

private:
    friend class RecvTransport;
    friend class detail::TransportLink;
    Consumer(
        std::shared_ptr<detail::RecvHandler> handler, std::shared_ptr<detail::TransportLink> link,
        Listener* listener, const std::string& id, const std::string& localId,
        const std::string& producerId, rtc::scoped_refptr<webrtc::RtpReceiverInterface> rtpReceiver,
        rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track, const nlohmann::json& rtpParameters,
        const nlohmann::json& appData);
    void TransportClosed();
    bool MarkClosed();

    std::shared_ptr<detail::RecvHandler> handler;
    std::shared_ptr<detail::TransportLink> link;
    Listener* listener;
    std::string id;
    std::string localId;
    std::string producerId;
    std::string kind;
    rtc::scoped_refptr<webrtc::RtpReceiverInterface> rtpReceiver;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    nlohmann::json rtpParameters;
    nlohmann::json appData;
    std::atomic<bool> closed{false};
    std::atomic<bool> paused{false};
};
} // namespace mediasoupclient

#endif
