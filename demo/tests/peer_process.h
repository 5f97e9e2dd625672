#pragma once

// A second participant: examples/join_room --publish (colour bars and pulsed noise) in a process of
// its own, trusting the test CA through the inherited SSL_CERT_FILE.
//
// Thread affinity: GUI thread.

#include "linked_process.h"
#include <QString>

class PeerProcess {
public:
    PeerProcess(const QString& url, const QString& roomId, const QString& peerId);
    ~PeerProcess();

    // Ends the peer as Ctrl-C would: it leaves the room and exits.
    void leave();
    QString peerId() const { return m_peerId; }

private:
    LinkedProcess m_process;
    QString m_peerId;
};
