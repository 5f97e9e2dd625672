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

} // namespace zorva::record
