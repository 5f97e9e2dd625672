#pragma once

// The device types of the application's own tracks: the keys under which the client keeps its
// published tracks, the "dt" of their track info and the device type of their handles.
//
// Thread affinity: any thread (constants).

#include <QString>

namespace zorva {

inline const QString kCameraDevice = QStringLiteral("camera");
inline const QString kMicDevice = QStringLiteral("mic");
inline const QString kDesktopDevice = QStringLiteral("desktop");

// Every device type, in the order the client tears its tracks down.
inline const QString kLocalDeviceTypes[] = {kMicDevice, kCameraDevice, kDesktopDevice};

} // namespace zorva
