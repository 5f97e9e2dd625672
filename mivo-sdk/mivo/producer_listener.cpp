// Writes a debug line when a producer's transport closes and when the listener itself is
// destroyed, and changes no session state.
#define MSC_CLASS "producer_listener"

#include "mivo/producer_listener.h"

#include "mediasoupclient/Logger.hpp"

ProducerListener::ProducerListener(MivoClientPri* session) : m_session(session) {}

ProducerListener::~ProducerListener()
{
    MSC_DEBUG("~ProducerListener");
}

void ProducerListener::OnTransportClose(mediasoupclient::Producer* producer)
{
    MSC_DEBUG("Producer OnTransportClose %s", producer->GetId().c_str());
}
