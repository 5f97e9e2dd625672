#pragma once

// The upload's WebSocket client connection: the upgrade, binary messages and a close handshake
// whose answer is seen. Qt's own WebSocket shuts its connection right after sending a close, so a
// receiver's answer (and with it the proof that every message before the close arrived) could
// never be read; this connection waits for it.
//
// Over plain TCP for ws, over TLS for wss (the configuration given: chain and name verified).
// Messages from the receiver other than close and ping are read and dropped; pings are answered.
//
// Thread affinity: the thread it lives on (the GUI thread): every call and signal.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QSslError>
#include <QTcpSocket>
#include <QUrl>

class RecordUploadSocket : public QObject {
    Q_OBJECT
public:
    enum class State { Idle,
                       Connecting,
                       Upgrading,
                       Open,
                       Closing,
                       Closed };

    explicit RecordUploadSocket(QObject* parent = nullptr);

    // Connects to the URL (ws or wss) and asks for the upgrade with these extra headers.
    void open(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, const QSslConfiguration& tls);
    // Upgraded, and no close sent or received.
    bool isOpen() const { return m_state == State::Open; }
    State state() const { return m_state; }
    void sendBinary(const QByteArray& payload);
    // Sends a close frame behind everything queued; the receiver's answer ends the connection.
    void close(quint16 code);
    void abort();
    // Bytes queued that have not reached the system yet.
    qint64 bytesToWrite() const;

    // After the connection ended: whether a close frame came from the receiver, its code, and
    // whether it answered one of ours (rather than closing first).
    bool closeReceived() const { return m_closeReceived; }
    int closeCode() const { return m_closeCode; }
    bool closeAnswered() const { return m_closeReceived && m_closeSentFirst; }

Q_SIGNALS:
    void connected();
    // The connection ended, with or without a close handshake.
    void disconnected();
    void error(QAbstractSocket::SocketError error);
    void sslErrors(const QList<QSslError>& errors);

private:
    void onTransportReady();
    void onReadyRead();
    void onTransportDisconnected();
    bool readUpgradeAnswer();
    void readFrames();
    void sendFrame(quint8 opcode, const QByteArray& payload);
    void failUpgrade(const QByteArray& why);

    QTcpSocket* m_socket{nullptr};
    State m_state{State::Idle};
    QUrl m_url;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_key;
    QByteArray m_input;
    bool m_closeSentFirst{false};
    bool m_closeReceived{false};
    int m_closeCode{0};
    bool m_disconnectReported{false};
};
