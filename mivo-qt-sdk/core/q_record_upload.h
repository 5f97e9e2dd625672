#pragma once

// Streams a recording file to a WebSocket endpoint while the file grows: each call sends the
// bytes that reached the disk since the previous one, as binary messages of at most 1024 bytes.
//
// Thread affinity: the thread it lives on (the GUI thread): every call and slot. The file is
// written elsewhere, through its own handle; this class only reads it.
//
// Ownership: the owner (the recorder) makes it its child. After onUploadDataReady(true) the
// upload owns itself: it leaves its parent, so the owner's deletion no longer cuts it short, and
// deletes itself once the upload has ended: the receiver answered the close, the connection
// ended, or the finish limit passed.
//
// The recording file is removed only when the receiver has had all of it: every byte was sent
// and the receiver answered the close that followed the last message with 1000. Anything else (a
// close of the receiver's own or with another code, a reset, the finish limit, a read that
// failed) keeps it, and one line says why. The end is reported once, through finished().

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include "core/record_upload_socket.h"

class QDataStream;

class QRecordUpload : public QObject {
    Q_OBJECT
public:
    // How long the end of an upload may take: the rest of the file and the close handshake.
    static constexpr int kFinishTimeoutMs = 30000;
    // The largest binary message.
    static constexpr int kChunkSize = 1024;
    // The close code that a receiver answers when it has everything.
    static constexpr quint16 kCloseNormal = 1000;

    explicit QRecordUpload(QObject* parent = nullptr);
    ~QRecordUpload() override;

    // Creates and opens the socket; does nothing when one exists. A wss URL has the server's
    // certificate chain and host name verified, against what the signalling trusts.
    void initWebSocket(const QString& url);
    // Opens the recording file for reading; false (with an error line) when it cannot be opened.
    bool openFile(const QString& path);
    bool isConnected() const;

Q_SIGNALS:
    // Once, after onUploadDataReady(true): true when the receiver had all of it and the file
    // was removed.
    void finished(bool complete);

public Q_SLOTS:
    // Sends the new bytes of the file; with end, the rest, then closes and cleans up.
    void onUploadDataReady(bool end);

private Q_SLOTS:
    void onConnected();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSslErrors(const QList<QSslError>& errors);
    void onFinishTimeout();

private:
    bool sendAvailable();
    void beginClose();
    // Why the upload did not reach its receiver whole; empty when it did.
    QString failure() const;
    void complete(const QString& failure);

    RecordUploadSocket* m_socket{nullptr};
    QFile* m_file{nullptr};
    QDataStream* m_stream{nullptr};
    QString m_path;
    qint64 m_sent{0};
    bool m_wasConnected{false};
    bool m_readFailed{false};
    bool m_ending{false};
    bool m_timedOut{false};
    bool m_done{false};
    QTimer m_finishTimer;
};
