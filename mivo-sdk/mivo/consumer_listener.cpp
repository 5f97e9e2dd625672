// Logs the listener's destruction and, when a consumer's transport closes, the ids of that
// consumer and its producer, read during the call.
#define MSC_CLASS "consumer_listener"

#include "mivo/consumer_listener.h"

#include "mediasoupclient/Logger.hpp"

ConsumerListener::ConsumerListener(MivoClientPri* session) : m_session(session) {}

ConsumerListener::~ConsumerListener()
{
    MSC_DEBUG("~ConsumerListener");
}

void ConsumerListener::OnTransportClose(mediasoupclient::Consumer* consumer)
{
    MSC_DEBUG("Consumer OnTransportClose %s, %s", consumer->GetId().c_str(),
              consumer->GetProducerId().c_str());
}
