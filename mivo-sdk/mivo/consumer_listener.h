#pragma once

// A consumer's listener; it only logs. Thread affinity: called on the thread that closes the
// receive transport.

#include "mediasoupclient/Consumer.hpp"

class MivoClientPri;

class ConsumerListener : public mediasoupclient::Consumer::Listener {
public:
    explicit ConsumerListener(MivoClientPri* session);
    virtual ~ConsumerListener();

    void OnTransportClose(mediasoupclient::Consumer* consumer) override;

private:
    MivoClientPri* m_session;
};
