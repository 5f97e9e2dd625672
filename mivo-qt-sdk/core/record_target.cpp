/*
 * Tells uploads from files by the address prefix, and derives the file path and the upload address
 * from that one test in isUploadTarget(). uploadUrl() then turns the address text into a URL.
 */
#include "core/record_target.h"

#include <QDir>

namespace zorva::record {

bool isUploadTarget(const QString& target)
{
    return target.startsWith(QLatin1String("ws://")) || target.startsWith(QLatin1String("wss://"));
}

QString recordFilePath(const QString& target, qint64 nowMs)
{
    if (isUploadTarget(target))
        return QStringLiteral("%1%2%3.webm").arg(QDir::tempPath(), QDir::separator(), QString::number(nowMs));
    if (target.endsWith(QLatin1String("webm")))
        return target;
    return QStringLiteral("%1.webm").arg(target);
}

QString recordUploadTarget(const QString& target, const QString& peerId)
{
    if (!isUploadTarget(target))
        return target;
    // One multi-argument arg(): a "%" inside either value is not read as a placeholder.
    return QStringLiteral("%1&peerId=%2&action=upload").arg(target, peerId);
}

namespace {

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

QUrl uploadUrl(const QString& address)
{
    QString escaped;
    escaped.reserve(address.size());
    for (int i = 0; i < address.size(); ++i) {
        // The size test comes first so that at() stays in range. "%2F" is left alone, while the
        // last sign of "50%" has no two digits after it and becomes "%25".
        const bool beginsEscape = i + 2 < address.size() && isHexDigit(address.at(i + 1)) && isHexDigit(address.at(i + 2));
        if (address.at(i) == QLatin1Char('%') && !beginsEscape)
            escaped += QLatin1String("%25");
        else
            escaped += address.at(i);
    }
    // Strict parsing keeps the escapes as prepared above, where the tolerant mode would rework
    // them.
    return QUrl(escaped, QUrl::StrictMode);
}

} // namespace zorva::record
