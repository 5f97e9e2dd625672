#pragma once

// The room server of the tree on wss with a fresh test CA (trusted through SSL_CERT_FILE of this
// process, so the window's client and join_room peers check its certificate) and its control
// channel, on free loopback ports.
//
// Thread affinity: GUI thread (it runs local event loops while it waits).

#include <QJsonObject>
#include "linked_process.h"
#include <QStringList>
#include <QTemporaryDir>

class RoomServerProcess {
public:
    // Starts the server with these extra options; check isReady() after.
    explicit RoomServerProcess(const QStringList& options = {});
    ~RoomServerProcess();

    bool isReady() const { return !m_url.isEmpty(); }
    QString url() const { return m_url; }
    QString caFile() const;

    // POST path with body on the control channel (GET when body is empty); the reply's object.
    QJsonObject control(const QString& path, const QJsonObject& body = {}) const;
    // The joined peers of a room as the server sees them (the "peers" of GET /state).
    QJsonArray peers(const QString& roomId) const;
    QString log() const;

private:
    QTemporaryDir m_dir;
    LinkedProcess m_process;
    QString m_url;
    QString m_controlUrl;
};
