#pragma once

// The send transport's listener: turns the media-client library's connect and produce callbacks
// into blocking protoo round trips with the room server.
//
// Thread affinity: OnConnect and OnProduce run on the thread that called Produce (never the client
// thread); OnConnectionStateChange on WebRTC's signaling thread.

#include "mediasoupclient/Transport.hpp"

class MivoClientPri;

class SendTransportListener : public mediasoupclient::SendTransport::Listener {
public:
    explicit SendTransportListener(MivoClientPri* session);
    virtual ~SendTransportListener();

    std::future<void> OnConnect(mediasoupclient::Transport* transport,
                                const nlohmann::json& dtlsParameters) override;
    void OnConnectionStateChange(mediasoupclient::Transport* transport,
                                 const std::string& connectionState) override;
    std::future<std::string> OnProduce(mediasoupclient::SendTransport* transport,
                                       const std::string& kind, nlohmann::json rtpParameters,
                                       const nlohmann::json& appData) override;
    std::future<std::string> OnProduceData(mediasoupclient::SendTransport* transport,
                                           const nlohmann::json& sctpStreamParameters,
                                           const std::string& label, const std::string& protocol,
                                           const nlohmann::json& appData) override;

private:
    MivoClientPri* m_session;
};
