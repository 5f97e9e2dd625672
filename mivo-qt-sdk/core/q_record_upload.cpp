/*
 * Sends a recording over a WebSocket while the file may still be growing, and removes it once the
 * receiver has confirmed the end. initWebSocket and openFile come first; each onUploadDataReady
 * then sends what has been added, and the one with end set starts the close. The answer, a lost
 * connection or the time limit leads to complete, which emits finished once and schedules the
 * object's deletion. The flags m_ending and m_done keep late events from acting twice.
 */
#include "core/q_record_upload.h"

#include "core/record_target.h"
#include "core/record_upload_tls.h"

#include <QDataStream>
#include <QFileInfo>
#include <QSslError>
#include <QUrl>

#define MSC_CLASS "q_record_upload"
#include "mediasoupclient/Logger.hpp"

QRecordUpload::QRecordUpload(QObject* parent) : QObject(parent)
{
    m_finishTimer.setSingleShot(true);
    m_finishTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_finishTimer, &QTimer::timeout, this, &QRecordUpload::onFinishTimeout);
}

QRecordUpload::~QRecordUpload()
{
    // The stream goes first, since it works on the file.
    delete m_stream;
    if (m_file != nullptr)
        m_file->close();
    delete m_file;
}

void QRecordUpload::initWebSocket(const QString& url)
{
    if (m_socket != nullptr)
        return;
    m_socket = new RecordUploadSocket(this);
    connect(m_socket, &RecordUploadSocket::connected, this, &QRecordUpload::onConnected);
    connect(m_socket, &RecordUploadSocket::disconnected, this, &QRecordUpload::onDisconnected);
    connect(m_socket, &RecordUploadSocket::error, this, &QRecordUpload::onSocketError);
    connect(m_socket, &RecordUploadSocket::sslErrors, this, &QRecordUpload::onSslErrors);
    const QList<QPair<QByteArray, QByteArray>> headers = {
        {"Cache-Control", "no-cache"},
        {"Pragma", "no-cache"},
        {"Sec-WebSocket-Protocol", "protoo"},
    };
    const bool secure = url.startsWith(QLatin1String("wss"));
    m_socket->open(zorva::record::uploadUrl(url), headers,
                   secure ? zorva::record::uploadTlsConfiguration() : QSslConfiguration());
}

bool QRecordUpload::openFile(const QString& path)
{
    if (m_file != nullptr)
        return false;
    m_path = path;
    m_file = new QFile(path);
    // Unbuffered: every read goes to the file as it stands now, so bytes written since the last
    // read are seen.
    if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        MSC_ERROR("cannot read the recording file %s: %s", qUtf8Printable(path), qUtf8Printable(m_file->errorString()));
        delete m_file;
        m_file = nullptr;
        return false;
    }
    m_stream = new QDataStream(m_file);
    return true;
}

bool QRecordUpload::isConnected() const
{
    return m_socket != nullptr && m_socket->isOpen();
}

void QRecordUpload::onUploadDataReady(bool end)
{
    if (m_ending || m_done || m_stream == nullptr)
        return;
    // Without a connection nothing is read, so the stream keeps its position and a later call
    // sends the missed bytes. At the end there is no later call, so the upload fails at once.
    // complete uses the socket, so initWebSocket must have run by then.
    if (!isConnected()) {
        if (end) {
            m_ending = true;
            m_file->close();
            complete(failure());
        }
        return;
    }
    sendAvailable();
    if (end)
        beginClose();
}

// Sends full chunks until a read comes back short, which marks the present end of the file. Two
// and a half chunks make three messages; exactly two also make three, the last one empty.
bool QRecordUpload::sendAvailable()
{
    char buffer[kChunkSize];
    for (;;) {
        const int read = m_stream->readRawData(buffer, kChunkSize);
        if (read < 0) {
            // The flag stays set, so even if later reads succeed the upload ends with an abort and
            // the file is kept.
            m_readFailed = true;
            return false;
        }
        m_socket->sendBinary(QByteArray(buffer, read));
        m_sent += read;
        if (read < kChunkSize)
            return true;
    }
}

void QRecordUpload::beginClose()
{
    // Set before the socket is closed, because onDisconnected completes the upload only when this
    // flag is set.
    m_ending = true;
    m_file->close();
    // From here the upload outlives its owner, until the receiver has answered or the limit passed.
    setParent(nullptr);
    m_finishTimer.start(kFinishTimeoutMs);
    if (m_readFailed)
        m_socket->abort();
    else
        m_socket->close(kCloseNormal);
}

void QRecordUpload::onConnected()
{
    m_wasConnected = true;
    MSC_DEBUG("record connected");
}

void QRecordUpload::onDisconnected()
{
    MSC_DEBUG("record disconnected");
    // A connection lost before the end is only logged here; the failure is reported when the last
    // onUploadDataReady arrives.
    if (m_ending && !m_done)
        complete(failure());
}

void QRecordUpload::onSocketError(QAbstractSocket::SocketError error)
{
    MSC_DEBUG("record connect error code %d", static_cast<int>(error));
}

void QRecordUpload::onSslErrors(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        MSC_ERROR("upload server not trusted: %s", qUtf8Printable(error.errorString()));
}

void QRecordUpload::onFinishTimeout()
{
    if (m_done)
        return;
    // Set before the abort, so that a disconnect reported during it already finds the time limit
    // as the reason.
    m_timedOut = true;
    m_socket->abort();
    complete(failure());
}

// Gives the first reason that applies, or an empty string for success. The order matters: once
// m_wasConnected is known to be true the socket exists and may be asked about the close.
QString QRecordUpload::failure() const
{
    if (!m_wasConnected)
        return QStringLiteral("not connected");
    if (m_readFailed)
        return QStringLiteral("reading the file failed");
    if (m_timedOut)
        return QStringLiteral("the receiver did not finish within %1 ms").arg(kFinishTimeoutMs);
    if (m_socket->closeReceived() && !m_socket->closeAnswered())
        return QStringLiteral("the receiver closed the upload with code %1 before its end").arg(m_socket->closeCode());
    if (!m_socket->closeReceived())
        return QStringLiteral("the connection ended without the receiver's answer to the close");
    if (m_socket->closeCode() != kCloseNormal)
        return QStringLiteral("the receiver answered the close with code %1").arg(m_socket->closeCode());
    // The last check before the file may be deleted: with 5000 bytes sent and 6000 now in the
    // file, the recording stays.
    if (m_sent != QFileInfo(m_path).size())
        return QStringLiteral("the file changed after it was sent");
    return {};
}

void QRecordUpload::complete(const QString& failure)
{
    if (m_done)
        return;
    // Set before the abort below, so that a disconnect it causes does not complete the upload a
    // second time.
    m_done = true;
    m_finishTimer.stop();
    if (m_socket->state() != RecordUploadSocket::State::Closed)
        m_socket->abort();
    bool whole = failure.isEmpty();
    if (whole) {
        if (QFile::remove(m_path)) {
            MSC_DEBUG("upload complete, %lld bytes; removed %s", static_cast<long long>(m_sent), qUtf8Printable(m_path));
        } else {
            MSC_ERROR("upload complete but %s could not be removed", qUtf8Printable(m_path));
            // The whole file arrived, but finished still reports false, since the recording is
            // left on the disk.
            whole = false;
        }
    } else if (!m_wasConnected) {
        MSC_ERROR("upload not connected at the end, nothing sent; the recording stays in %s", qUtf8Printable(m_path));
    } else {
        MSC_ERROR("upload incomplete (%lld of %lld bytes sent): %s; the recording stays in %s",
                  static_cast<long long>(m_sent), static_cast<long long>(QFileInfo(m_path).size()),
                  qUtf8Printable(failure), qUtf8Printable(m_path));
    }
    // Receivers run while the object still exists. Deletion waits for the event loop, as this may
    // be running inside a slot called by the socket or the timer, both owned by this object.
    Q_EMIT finished(whole);
    deleteLater();
}
