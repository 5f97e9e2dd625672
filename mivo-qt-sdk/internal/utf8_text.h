#pragma once

// Text crossing between the Qt layer and the session: Qt's strings there, UTF-8 bytes in
// std::string here.
//
// Thread affinity: any thread (no state).

#include <string>

#include <QString>

namespace zorva {

// The text's UTF-8 bytes, as the session takes ids, names and JSON text.
inline std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The text of UTF-8 bytes the session hands up.
inline QString fromUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace zorva
