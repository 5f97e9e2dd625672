#pragma once

// Streams a recording file to a WebSocket endpoint while the file grows: each call sends the
// bytes that reached the disk since the previous one, as binary messages of at most 1024 bytes.
//
// Thread affinity: the thread it lives on (the GUI thread): every call and slot. The file is
// written elsewhere, through its own handle; this class only reads it.
//
// Ownership: the owner (the recorder) makes it its child. After onUploadDataReady(true) the
// upload owns itself: it leaves its parent, so the owner's deletion no longer cuts it short, and
// deletes itself once the rest of the file is written and the close handshake is done, or when
// the time limit passes. The owner keeps at most a QPointer to it from then on.
//
// The recording file is removed only when the whole of it was sent and the close completed; an
// upload that failed keeps it, with an error line naming it.

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtWebSockets/QWebSocket>

class QDataStream;

class QRecordUpload : public QObject {
    Q_OBJECT
public:
    // How long the end of an upload may take: the rest of the file and the close handshake.
    static constexpr int kFinishTimeoutMs = 30000;
    // The largest binary message.
    static constexpr int kChunkSize = 1024;

    explicit QRecordUpload(QObject* parent = nullptr);
    ~QRecordUpload() override;

    // Creates and opens the socket; does nothing when one exists. A wss URL has the server's
    // certificate chain and host name verified.
    void initWebSocket(const QString& url);
    // Opens the recording file for reading; false (with an error line) when it cannot be opened.
    bool openFile(const QString& path);
    bool isConnected() const;

Q_SIGNALS:
    // After onUploadDataReady(true): true when the whole file was sent, closed and removed.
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
    void complete(bool whole);

    QWebSocket* m_socket{nullptr};
    QFile* m_file{nullptr};
    QDataStream* m_stream{nullptr};
    QString m_path;
    qint64 m_sent{0};
    bool m_readFailed{false};
    bool m_ending{false};
    bool m_failedWhileEnding{false};
    bool m_done{false};
    QTimer m_finishTimer;
};
