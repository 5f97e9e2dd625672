// Connects a receive transport through a round trip made for the session, and turns its failure
// into pauses and listener callbacks for the consumers of the same router. The state handler
// filters the states and enters the session guard, then the reporting step matches consumers by
// the "routerId" in their app data.
#define MSC_CLASS "recv_transport_listener"

#include "mivo/recv_transport_listener.h"

#include "mediasoupclient/Consumer.hpp"
#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client_pri.h"
#include "mivo/session_guard.h"
#include "mivo/transport_round_trip.h"

#include <vector>

// The session must not be null, as its guard is read here; sharing the guard lets it be asked
// after the session is gone.
RecvTransportListener::RecvTransportListener(MivoClientPri* session)
    : m_session(session), m_guard(session->guard)
{
}

RecvTransportListener::~RecvTransportListener()
{
    MSC_DEBUG("~RecvTransportListener");
}

std::future<void> RecvTransportListener::OnConnect(mediasoupclient::Transport* transport,
                                                   const nlohmann::json& dtlsParameters)
{
    return transport_round_trip::connectTransport(m_session, transport->GetId(), dtlsParameters);
}

void RecvTransportListener::OnConnectionStateChange(mediasoupclient::Transport* transport,
                                                    const std::string& connectionState)
{
    MSC_DEBUG("OnConnectionStateChange %s", connectionState.c_str());
    // The exchange runs only for "failed", so other states leave the flag alone: after "failed",
    // "connected", "failed" the second failure finds it true and reports nothing.
    if (connectionState == "disconnected") {
        wasDisconnected = true;
    } else if (connectionState == "failed" && !failureReported.exchange(true)) {
        // A lost network goes through "disconnected" first: that failure is reported too. A
        // session being destroyed is not called back.
        SessionGuard::Scope alive(m_guard);
        if (alive)
            reportConsumersOfFailedTransport(transport);
    }
}

void RecvTransportListener::reportConsumersOfFailedTransport(mediasoupclient::Transport* transport)
{
    std::string routerId;
    // A missing key and a value that is not a string both throw; without a router id no consumer
    // can be matched.
    try {
        routerId = transport->GetAppData().at("routerId").get<std::string>();
    } catch (const std::exception& error) {
        MSC_ERROR("failed transport without a router id: %s", error.what());
        return;
    }

    std::vector<std::shared_ptr<mediasoupclient::Consumer>> affected;
    {
        // The lock covers only the collecting. Pausing and the callbacks run after its release, so
        // a callback may enter session methods that take this non-recursive mutex, and the shared
        // pointers keep the consumers alive meanwhile.
        std::lock_guard<std::mutex> hold(m_session->lock);
        for (const auto& [id, consumer] : m_session->consumers) {
            const nlohmann::json& appData = consumer->GetAppData();
            auto router = appData.find("routerId");
            // Closed ones went with a transport of an earlier connection.
            if (router != appData.end() && router->is_string() && *router == routerId &&
                !consumer->IsClosed())
                affected.push_back(consumer);
        }
    }

    zorva::MivoClientListener* listener = m_session->getListener();
    for (const auto& consumer : affected) {
        // A consumer closed since the scan is not paused, but is still reported.
        if (!consumer->IsClosed())
            consumer->Pause();
        if (listener)
            listener->onPeerMediaExited(consumer->GetId());
    }
}
