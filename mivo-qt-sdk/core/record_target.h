#pragma once

// Where a recording goes: a ws or wss address is an upload (the file is written into the
// temporary directory and streamed there), anything else a file path, with ".webm" added when it
// does not end with "webm".
//
// Thread affinity: pure functions.

#include <QString>
#include <QUrl>

namespace zorva::record {

bool isUploadTarget(const QString& target);
// The recording file for a target; an upload's is named by the wall-clock milliseconds given.
QString recordFilePath(const QString& target, qint64 nowMs);
// The upload address of a ws or wss target: the target (which carries its own query) followed by
// the peer id and the upload action, each inserted as it stands. Other targets come back unchanged.
QString recordUploadTarget(const QString& target, const QString& peerId);

// The URL an upload connects to. Every valid escape of the text stays as it is; a "%" that does not
// begin one (a peer id may carry such a sign) is written "%25". Qt's own tolerant parsing would
// instead re-escape every "%" of the address once it meets a lone one.
QUrl uploadUrl(const QString& address);

} // namespace zorva::record
