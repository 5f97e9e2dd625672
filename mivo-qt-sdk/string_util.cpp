/*
 * Wraps Qt's JSON and MD5 functions for QString callers, and hands out frame ids from one locked
 * static counter.
 */
#include "string_util.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <mutex>

namespace mivo {

namespace {
// The frame-id counter wraps before it reaches this value.
constexpr int kFrameIdWrap = 65535;
std::recursive_mutex mutex;
} // namespace

int StringUtil::frame_id = 0;

QJsonObject StringUtil::stringToJsonObject(const QString& text)
{
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isNull())
        return QJsonObject();
    // A JSON array such as [1] parses without error but still gives an empty object here.
    return document.object();
}

QString StringUtil::jsonObjectToString(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString StringUtil::md5sum(QString text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

int StringUtil::getNextFrameId()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Counts before testing: after 65534 the increment reaches 65535 and is reset to 0.
    if (++frame_id >= kFrameIdWrap)
        frame_id = 0;
    // Copied while the lock is held, so another thread's increment cannot slip in.
    return frame_id;
}

} // namespace mivo
