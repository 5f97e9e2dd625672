#pragma once

// A receive transport's listener: connects the transport through a blocking protoo round trip,
// and when the transport fails pauses and reports every consumer of its router.
//
// Thread affinity: OnConnect runs on the media thread (inside Consume); OnConnectionStateChange
// on WebRTC's signaling thread.

#include <atomic>

#include "mediasoupclient/Transport.hpp"

class MivoClientPri;

class RecvTransportListener : public mediasoupclient::RecvTransport::Listener {
public:
    explicit RecvTransportListener(MivoClientPri* session);
    virtual ~RecvTransportListener();

    std::future<void> OnConnect(mediasoupclient::Transport* transport,
                                const nlohmann::json& dtlsParameters) override;
    void OnConnectionStateChange(mediasoupclient::Transport* transport,
                                 const std::string& connectionState) override;

private:
    void reportConsumersOfFailedTransport(mediasoupclient::Transport* transport);

    MivoClientPri* m_session;
    // Set once the transport reported "disconnected"; a later failure is then left alone.
    std::atomic<bool> wasDisconnected{false};
};
