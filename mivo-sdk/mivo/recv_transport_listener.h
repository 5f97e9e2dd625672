#pragma once

// A receive transport's listener: connects the transport through a blocking protoo round trip,
// and when the transport fails (from whatever state it was in, "disconnected" included) pauses
// and reports every open consumer of its router, once.
//
// Thread affinity: OnConnect runs on the media thread (inside Consume); OnConnectionStateChange
// on WebRTC's signaling thread.

#include <atomic>
#include <memory>

#include "mediasoupclient/Transport.hpp"

class MivoClientPri;
class SessionGuard;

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
    // Tells whether the session is still there, or being destroyed.
    std::shared_ptr<SessionGuard> m_guard;
    // Set once the transport reported "disconnected" (kept for the log's sake).
    std::atomic<bool> wasDisconnected{false};
    // Set once the failure has been reported: a failed transport is not reported again.
    std::atomic<bool> failureReported{false};
};
