/*
 * Drives one WebSocket connection from the transport's signals. Once TCP or TLS is up, the upgrade
 * request goes out; incoming bytes collect in m_input and are parsed first as the HTTP answer,
 * then as frames. m_state decides which parser runs and whether data may be sent, and outgoing
 * frames all pass through sendFrame(). The object serves a single connection, whose end is
 * reported once.
 */
#include "core/record_upload_socket.h"

#include <QRandomGenerator>
#include <QSslSocket>
#include <QtEndian>

#include <limits>

#define MSC_CLASS "q_record_upload"
#include "mediasoupclient/Logger.hpp"
#include "network/model/ws_frame.h"
#include "network/model/ws_frame_header.h"
#include "network/model/ws_protocol.h"
#include "network/ws_handshake.h"

namespace {

constexpr quint8 kMasked = 0x80;
// A close frame without a code reads as this one.
constexpr int kNoStatusCode = 1005;
// The largest upgrade answer read before it is refused.
constexpr int kMaxUpgradeAnswer = 16 * 1024;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// A client's frames are always masked, and a key of 0 would write none.
quint32 maskingKey()
{
    quint32 key = 0;
    while (key == 0)
        key = QRandomGenerator::system()->generate();
    return key;
}

// XORs the payload with the frame's masking key (the key's four bytes as they stand in the frame).
void applyMask(QByteArray& payload, const uchar* keyBytes)
{
    WSProtocol::mask(payload.data(), static_cast<unsigned long long>(payload.size()), qFromBigEndian<quint32>(keyBytes));
}

} // namespace

RecordUploadSocket::RecordUploadSocket(QObject* parent) : QObject(parent) {}

void RecordUploadSocket::open(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                              const QSslConfiguration& tls)
{
    // Nothing sets the state back to Idle, so a second call is ignored even after the connection
    // has ended.
    if (m_state != State::Idle)
        return;
    m_url = url;
    m_headers = headers;
    m_state = State::Connecting;
    const bool secure = url.scheme() == QLatin1String("wss");
    if (secure) {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(tls);
        // The upgrade waits for the TLS handshake; connected would come earlier, when only the TCP
        // connection stands.
        connect(socket, &QSslSocket::encrypted, this, &RecordUploadSocket::onTransportReady);
        connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &RecordUploadSocket::sslErrors);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &RecordUploadSocket::onTransportReady);
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &RecordUploadSocket::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &RecordUploadSocket::onTransportDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError socketError) {
        // The error goes out first, so a listener learns the cause before disconnected() follows.
        Q_EMIT error(socketError);
        // A connection that never came up reports no disconnection of its own.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onTransportDisconnected();
    });
    const quint16 port = static_cast<quint16>(url.port(secure ? 443 : 80));
    if (secure)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(url.host(), port);
    else
        m_socket->connectToHost(url.host(), port);
}

void RecordUploadSocket::onTransportReady()
{
    m_state = State::Upgrading;
    // Kept in a member because readUpgradeAnswer() checks the server's accept value against it.
    m_key = randomBytes(16).toBase64();
    // Path and query stay percent-encoded, since a decoded space would split the request line.
    QByteArray resource = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (resource.isEmpty())
        resource = "/";
    if (m_url.hasQuery())
        resource += "?" + m_url.query(QUrl::FullyEncoded).toUtf8();
    const bool secure = m_url.scheme() == QLatin1String("wss");
    QByteArray request = "GET " + resource + " HTTP/1.1\r\n";
    request += "Host: " + m_url.host(QUrl::FullyEncoded).toUtf8() + ":" + QByteArray::number(m_url.port(secure ? 443 : 80)) + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + m_key + "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : m_headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    m_socket->write(request);
}

void RecordUploadSocket::failUpgrade(const QByteArray& why)
{
    MSC_ERROR("the upload server refused the upgrade: %s", why.constData());
    // Closed is set before the signal, so sendBinary() and close() do nothing when called from an
    // error handler.
    m_state = State::Closed;
    Q_EMIT error(QAbstractSocket::ConnectionRefusedError);
    m_socket->abort();
}

// True only when the connection has just become Open. False means that the end of the answer has
// not arrived yet, with m_input kept for the next read, or that the upgrade failed.
bool RecordUploadSocket::readUpgradeAnswer()
{
    const int end = m_input.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_input.size() > kMaxUpgradeAnswer)
            failUpgrade("answer too long");
        return false;
    }
    const QList<QByteArray> lines = m_input.left(end).split('\n');
    // Bytes behind the blank line are already frames and stay in m_input for readFrames().
    m_input.remove(0, end + 4);
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "101") {
        failUpgrade(lines.value(0).trimmed());
        return false;
    }
    QByteArray accept;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "sec-websocket-accept")
            accept = lines[i].mid(colon + 1).trimmed();
    }
    // The accept value is computed from the key that was sent. A missing header leaves accept
    // empty and fails here too.
    if (accept.toStdString() != WSHandshake::acceptFor(m_key.toStdString())) {
        failUpgrade("wrong Sec-WebSocket-Accept");
        return false;
    }
    m_state = State::Open;
    Q_EMIT connected();
    return true;
}

void RecordUploadSocket::onReadyRead()
{
    m_input += m_socket->readAll();
    if (m_state == State::Upgrading && !readUpgradeAnswer())
        return;
    // Also reached right after a successful upgrade, as frames may have come in the same read as
    // the answer. Closing still reads, to find the receiver's close.
    if (m_state == State::Open || m_state == State::Closing)
        readFrames();
}

// Takes whole frames off the front of m_input. An incomplete one stays untouched and is parsed
// again from its first byte at the next read.
void RecordUploadSocket::readFrames()
{
    for (;;) {
        if (m_input.size() < 2)
            return;
        const auto* bytes = reinterpret_cast<const uchar*>(m_input.constData());
        const quint8 opcode = bytes[0] & 0x0F;
        const bool masked = (bytes[1] & kMasked) != 0;
        quint64 length = bytes[1] & 0x7F;
        int header = 2;
        // Lengths up to 125 stand in the second byte itself; 126 announces 16 bits and 127
        // announces 64. An unmasked 300-byte frame carries 126, then 0x01 0x2C, so header is 4 and
        // total 304.
        if (length == 126) {
            if (m_input.size() < 4)
                return;
            length = qFromBigEndian<quint16>(bytes + 2);
            header = 4;
        } else if (length == 127) {
            if (m_input.size() < 10)
                return;
            length = qFromBigEndian<quint64>(bytes + 2);
            header = 10;
        }
        const int maskBytes = masked ? 4 : 0;
        // The total must fit an int. The header is subtracted from the limit because adding it to
        // a 64-bit length could wrap.
        if (length > static_cast<quint64>(std::numeric_limits<int>::max() - header - maskBytes)) {
            m_socket->abort();
            return;
        }
        const int total = header + maskBytes + static_cast<int>(length);
        if (m_input.size() < total)
            return;
        QByteArray payload = m_input.mid(header + maskBytes, static_cast<int>(length));
        // bytes points into m_input, so the key has to be read before remove() changes that
        // buffer.
        if (masked)
            applyMask(payload, bytes + header);
        m_input.remove(0, total);

        if (opcode == OpPing) {
            sendFrame(OpPong, payload);
        } else if (opcode == OpClose) {
            m_closeReceived = true;
            m_closeCode = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : kNoStatusCode;
            // In Closing this frame is the answer to our own close and gets no reply. Otherwise
            // its code is echoed, without any reason text.
            if (m_state == State::Open)
                sendFrame(OpClose, payload.left(2));
            m_state = State::Closed;
            // Lets the queued echo go out before the connection shuts; abort() would discard it.
            m_socket->disconnectFromHost();
            return;
        }
    }
}

void RecordUploadSocket::sendFrame(quint8 opcode, const QByteArray& payload)
{
    const quint32 key = maskingKey();
    char header[WSFrameHeader::kMaxLength];
    const int headerLength = WSFrameHeader::write(static_cast<OpCode>(opcode),
                                                  static_cast<unsigned long long>(payload.size()), key, true, header);
    QByteArray frame(header, headerLength);
    QByteArray masked = payload;
    // data() detaches the copy, so the caller's payload is not masked along with it.
    WSProtocol::mask(masked.data(), static_cast<unsigned long long>(masked.size()), key);
    frame.append(masked);
    m_socket->write(frame);
}

void RecordUploadSocket::sendBinary(const QByteArray& payload)
{
    if (m_state == State::Open)
        sendFrame(OpBinary, payload);
}

void RecordUploadSocket::close(quint16 code)
{
    if (m_state != State::Open)
        return;
    QByteArray payload(2, '\0');
    qToBigEndian<quint16>(code, payload.data());
    sendFrame(OpClose, payload);
    m_closeSentFirst = true;
    // From here sendBinary() drops its payloads, which keeps data frames from following the close.
    // The connection stays up for the receiver's answer.
    m_state = State::Closing;
}

void RecordUploadSocket::abort()
{
    if (m_socket != nullptr)
        m_socket->abort();
}

qint64 RecordUploadSocket::bytesToWrite() const
{
    return m_socket != nullptr ? m_socket->bytesToWrite() : 0;
}

void RecordUploadSocket::onTransportDisconnected()
{
    m_state = State::Closed;
    // The error handler and the socket's own signal can both arrive here for the same ending.
    if (m_disconnectReported)
        return;
    m_disconnectReported = true;
    Q_EMIT disconnected();
}
