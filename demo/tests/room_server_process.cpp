/*
 * Runs the room server as a child node process and talks to its HTTP control channel. The
 * constructor makes certificates in a temporary directory, starts the server and waits for its
 * ready line, which carries both addresses. A failure at any of these steps leaves the URL empty,
 * and that is how isReady() tells. Control requests block the caller in a local event loop until
 * the reply is finished.
 */
#include "room_server_process.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include "test_settings.h"

RoomServerProcess::RoomServerProcess(const QStringList& options)
{
    const QString source = qEnvironmentVariable("ZORVA_SOURCE_DIR");
    if (source.isEmpty() || !m_dir.isValid())
        return;
    if (QProcess::execute(source + "/scripts/make-certs", {m_dir.path()}) != 0)
        return;
    // Changes the environment of this whole process, so peers started later inherit it. Each new
    // server points it to its own CA.
    qputenv("SSL_CERT_FILE", caFile().toLocal8Bit());

    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(m_dir.filePath("room-server.log"));
    // Port 0 lets the system pick free ports, so the real ones are known only from the ready line.
    m_process.start("node", QStringList{source + "/room-server/index.js", "--port", "0", "--control-port", "0",
                                        "--cert", m_dir.filePath("server.pem"), "--key", m_dir.filePath("server.key")} +
                                options);
    static const QRegularExpression ready(R"(^room-server ready (\S+) control=(\S+))");
    QElapsedTimer timer;
    timer.start();
    // Ends early when the server exits, so a failed start doesn't cost the full timeout.
    while (timer.elapsed() < test_settings::kServerReadyTimeoutMs && m_process.state() != QProcess::NotRunning) {
        // Lines already buffered are taken first: waitForReadyRead() reports new data only and
        // would sit out its 100 ms with the ready line at hand.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(100))
            continue;
        const QRegularExpressionMatch match = ready.match(QString::fromUtf8(m_process.readLine()).trimmed());
        if (match.hasMatch()) {
            m_url = match.captured(1);
            m_controlUrl = match.captured(2);
            return;
        }
    }
}

RoomServerProcess::~RoomServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(test_settings::kProcessStopTimeoutMs))
            m_process.kill();
        m_process.waitForFinished();
    }
}

QString RoomServerProcess::caFile() const
{
    return m_dir.filePath("ca.pem");
}

QJsonObject RoomServerProcess::control(const QString& path, const QJsonObject& body) const
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_controlUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = body.isEmpty() ? network.get(request)
                                          : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A failed request or a reply that isn't a JSON object gives an empty object.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

QJsonArray RoomServerProcess::peers(const QString& roomId) const
{
    return control("/state?roomId=" + roomId).value("peers").toArray();
}

QString RoomServerProcess::log() const
{
    QFile file(m_dir.filePath("room-server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
