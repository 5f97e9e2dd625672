// Answers the media-client library's requests for a send transport. Connecting and producing pass
// the transport's id and the library's parameters to round trips made for the session, and their
// futures go back unchanged. State changes are only logged, and data producers are answered
// locally.
#define MSC_CLASS "send_transport_listener"

#include "mivo/send_transport_listener.h"

#include "mediasoupclient/Logger.hpp"
#include "mivo/transport_round_trip.h"

// The session is not owned and must outlive the connect and produce calls, which use this pointer.
SendTransportListener::SendTransportListener(MivoClientPri* session) : m_session(session) {}

SendTransportListener::~SendTransportListener()
{
    MSC_DEBUG("~SendTransportListener");
}

std::future<void> SendTransportListener::OnConnect(mediasoupclient::Transport* transport,
                                                   const nlohmann::json& dtlsParameters)
{
    return transport_round_trip::connectTransport(m_session, transport->GetId(), dtlsParameters);
}

void SendTransportListener::OnConnectionStateChange(mediasoupclient::Transport*,
                                                    const std::string& connectionState)
{
    MSC_DEBUG("OnConnectionStateChange %s", connectionState.c_str());
}

// The library takes the future's string as the new producer's id, so a failed round trip has to
// surface through the future or as an exception.
std::future<std::string> SendTransportListener::OnProduce(mediasoupclient::SendTransport* transport,
                                                          const std::string& kind,
                                                          nlohmann::json rtpParameters,
                                                          const nlohmann::json& appData)
{
    return transport_round_trip::produce(m_session, transport->GetId(), kind, rtpParameters, appData);
}

std::future<std::string> SendTransportListener::OnProduceData(mediasoupclient::SendTransport*,
                                                              const nlohmann::json&,
                                                              const std::string&, const std::string&,
                                                              const nlohmann::json&)
{
    // The promise is fulfilled before its future is handed out, so the caller never waits and no
    // request is sent. The result outlives the local promise because the future shares its state.
    std::promise<std::string> answer;
    answer.set_value("ok");
    return answer.get_future();
}
