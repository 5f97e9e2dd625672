#ifndef MEDIASOUPCLIENT_TRANSPORT_HPP
#define MEDIASOUPCLIENT_TRANSPORT_HPP

// A transport to the SFU: one peer connection carrying every producer (send) or consumer (receive).
//
// Thread affinity: any thread. Operations that change the peer connection are serialised per
// transport; no lock of this library is held while the listener's OnConnect or OnProduce future is
// waited for. OnConnectionStateChange arrives on the engine's signaling thread; OnConnect and
// OnProduce run on the thread that called Produce or Consume. OnConnectionStateChange must not
// call what renegotiates (Produce, Consume, closing a transport, producer or consumer): that work
// itself waits for the signaling thread.

#include "mediasoupclient/Consumer.hpp"
#include "mediasoupclient/PeerConnection.hpp"
#include "mediasoupclient/Producer.hpp"

#include <api/media_stream_interface.h>
#include <api/rtp_parameters.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace mediasoupclient {
namespace detail {
class Handler;
class SendHandler;
class RecvHandler;
class TransportLink;
} // namespace detail

class Transport {
public:
    class Listener {
    public:
        // Asks the application to connect the server side with these DTLS parameters. The first
        // Produce or Consume waits for the future; a failed future fails that call.
        virtual std::future<void> OnConnect(Transport* transport, const nlohmann::json& dtlsParameters) = 0;
        // state: "new", "checking", "connected", "completed", "failed", "disconnected" or "closed".
        virtual void OnConnectionStateChange(Transport* transport, const std::string& connectionState) = 0;
        virtual ~Listener() = default;
    };

    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    const std::string& GetId() const;
    bool IsClosed() const;
    std::string GetConnectionState() const;
    // Mutable application data; the library never reads it.
    nlohmann::json& GetAppData();
    nlohmann::json GetStats() const;
    // Closes the peer connection; every open producer or consumer is closed and its listener's
    // OnTransportClose called once. Idempotent: every call, also one made while another thread's
    // close is in progress, returns only once the transport's listener is called no more.
    virtual void Close();

protected:
    Transport(Listener* listener, const std::string& id, std::shared_ptr<detail::Handler> handler,
              const nlohmann::json& appData);

    std::shared_ptr<detail::TransportLink> link;

private:
    std::string id;
    std::shared_ptr<detail::Handler> handler;
    nlohmann::json appData;
};

class SendTransport : public Transport {
public:
    class Listener : public Transport::Listener {
    public:
        // Asks the application to create the server-side producer; the future holds its id.
        virtual std::future<std::string> OnProduce(
            SendTransport* transport, const std::string& kind, nlohmann::json rtpParameters,
            const nlohmann::json& appData) = 0;
        // Data channels are not supported by this library; never called.
        virtual std::future<std::string> OnProduceData(
            SendTransport* transport, const nlohmann::json& sctpStreamParameters, const std::string& label,
            const std::string& protocol, const nlohmann::json& appData) = 0;
    };

    // Publishes the track. encodings: null for one plain encoding, several with rids for simulcast,
    // one with "scalabilityMode" for SVC. codecOptions: e.g. {"opusStereo": true,
    // "videoGoogleStartBitrate": 1000}. codec: one of the device's RTP capabilities' codecs, which
    // is then the one sent. Blocks while OnConnect (first time) and OnProduce are answered; throws
    // and leaves nothing behind when either fails. The producer is owned by the caller.
    Producer* Produce(
        Producer::Listener* producerListener, webrtc::MediaStreamTrackInterface* track,
        const std::vector<webrtc::RtpEncodingParameters>* encodings, const nlohmann::json* codecOptions,
        const nlohmann::json* codec, const nlohmann::json& appData = nlohmann::json::object());

private:
    friend class Device;
    SendTransport(Listener* listener, const std::string& id, std::shared_ptr<detail::SendHandler> handler,
                  const nlohmann::json& appData);

    Listener* listener;
    std::shared_ptr<detail::SendHandler> sendHandler;
};

class RecvTransport : public Transport {
public:
    class Listener : public Transport::Listener {
    };

    // Receives a server-side consumer with its RTP parameters. Blocks while OnConnect is answered
    // (first time); throws and leaves nothing behind when it fails. The consumer is owned by the
    // caller.
    Consumer* Consume(
        Consumer::Listener* consumerListener, const std::string& id, const std::string& producerId,
        const std::string& kind, nlohmann::json* rtpParameters,
        const nlohmann::json& appData = nlohmann::json::object());

private:
    friend class Device;
    RecvTransport(Listener* listener, const std::string& id, std::shared_ptr<detail::RecvHandler> handler,
                  const nlohmann::json& appData);

    std::shared_ptr<detail::RecvHandler> recvHandler;
};
} // namespace mediasoupclient

#endif
