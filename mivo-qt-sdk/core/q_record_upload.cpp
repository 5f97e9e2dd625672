#include "core/q_record_upload.h"

#include "core/record_target.h"

#include <QDataStream>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

#define MSC_CLASS "q_record_upload"
#include "mediasoupclient/Logger.hpp"

QRecordUpload::QRecordUpload(QObject* parent) : QObject(parent)
{
    m_finishTimer.setSingleShot(true);
    connect(&m_finishTimer, &QTimer::timeout, this, &QRecordUpload::onFinishTimeout);
}

QRecordUpload::~QRecordUpload()
{
    delete m_stream;
    if (m_file != nullptr)
        m_file->close();
    delete m_file;
}

void QRecordUpload::initWebSocket(const QString& url)
{
    if (m_socket != nullptr)
        return;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    connect(m_socket, &QWebSocket::connected, this, &QRecordUpload::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &QRecordUpload::onDisconnected);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &QRecordUpload::onSocketError);
    connect(m_socket, &QWebSocket::sslErrors, this, &QRecordUpload::onSslErrors);

    // QWebSocket writes Upgrade, Connection and Sec-WebSocket-Version itself: sending them again
    // doubles them, and servers refuse such a handshake.
    QNetworkRequest request{zorva::record::uploadUrl(url)};
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setRawHeader("Sec-WebSocket-Protocol", "protoo");
    if (url.startsWith(QLatin1String("wss"))) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket->setSslConfiguration(tls);
    }
    m_socket->open(request);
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
    return m_socket != nullptr && m_socket->isValid();
}

void QRecordUpload::onUploadDataReady(bool end)
{
    if (m_ending)
        return;
    if (!isConnected()) {
        if (end && m_stream != nullptr) {
            MSC_ERROR("upload not connected at the end, nothing sent; the recording stays in %s", qUtf8Printable(m_path));
            m_file->close();
        }
        return;
    }
    if (m_stream == nullptr)
        return;
    sendAvailable();
    if (end)
        beginClose();
}

bool QRecordUpload::sendAvailable()
{
    char buffer[kChunkSize];
    for (;;) {
        const int read = m_stream->readRawData(buffer, kChunkSize);
        if (read < 0) {
            MSC_ERROR("reading %s failed: %s", qUtf8Printable(m_path), qUtf8Printable(m_file->errorString()));
            m_readFailed = true;
            return false;
        }
        m_socket->sendBinaryMessage(QByteArray(buffer, read));
        m_sent += read;
        if (read < kChunkSize)
            return true;
    }
}

void QRecordUpload::beginClose()
{
    m_ending = true;
    m_file->close();
    // From here the upload outlives its owner, until the data is out and the close is done.
    setParent(nullptr);
    m_finishTimer.start(kFinishTimeoutMs);
    m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void QRecordUpload::onConnected()
{
    MSC_DEBUG("record connected");
}

void QRecordUpload::onDisconnected()
{
    MSC_DEBUG("record disconnected");
    if (m_ending && !m_done)
        complete(!m_failedWhileEnding && !m_readFailed);
}

void QRecordUpload::onSocketError(QAbstractSocket::SocketError error)
{
    MSC_DEBUG("record connect error code %d", static_cast<int>(error));
    if (m_ending)
        m_failedWhileEnding = true;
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
    MSC_ERROR("upload did not finish within %d ms", kFinishTimeoutMs);
    m_socket->abort();
    complete(false);
}

void QRecordUpload::complete(bool whole)
{
    m_done = true;
    m_finishTimer.stop();
    const qint64 size = QFileInfo(m_path).size();
    if (whole && m_sent == size) {
        if (QFile::remove(m_path))
            MSC_DEBUG("upload complete, %lld bytes; removed %s", static_cast<long long>(m_sent), qUtf8Printable(m_path));
        else
            MSC_ERROR("upload complete but %s could not be removed", qUtf8Printable(m_path));
    } else {
        whole = false;
        MSC_ERROR("upload incomplete (%lld of %lld bytes sent); the recording stays in %s",
                  static_cast<long long>(m_sent), static_cast<long long>(size), qUtf8Printable(m_path));
    }
    Q_EMIT finished(whole);
    deleteLater();
}
