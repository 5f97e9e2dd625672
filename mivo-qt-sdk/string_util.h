#pragma once

// Text helpers of the public interface: JSON objects to and from text, the MD5 digests that name
// local devices, and a process-wide frame-id counter.
//
// Thread affinity: any thread; the frame-id counter is guarded by a lock of its own.

#include <QJsonObject>
#include <QString>

namespace mivo {

class StringUtil {
public:
    // The object the text holds; an empty object when the text is not a JSON object.
    static QJsonObject stringToJsonObject(const QString& text);
    // Compact JSON text.
    static QString jsonObjectToString(const QJsonObject& object);
    // 32 lowercase hexadecimal digits: the MD5 digest of the text's UTF-8 bytes.
    static QString md5sum(QString text);
    // 1, 2, ..., 65534, 0, 1, ... across the process.
    static int getNextFrameId();

private:
    static int frame_id;
};

} // namespace mivo
