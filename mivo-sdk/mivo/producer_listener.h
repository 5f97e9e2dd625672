#pragma once

// A producer's listener; it only logs. Thread affinity: called on the thread that closes the
// send transport.

#include "mediasoupclient/Producer.hpp"

class MivoClientPri;

class ProducerListener : public mediasoupclient::Producer::Listener {
public:
    explicit ProducerListener(MivoClientPri* session);
    virtual ~ProducerListener();

    void OnTransportClose(mediasoupclient::Producer* producer) override;

private:
    MivoClientPri* m_session;
};
