#pragma once

// Reads the application icon of an X11 window: its _NET_WM_ICON property, which the application
// (another client) wrote as a list of width, height and ARGB pixels, one item per 8-byte long.
//
// Thread affinity: any thread. Each call opens an X display connection of its own, so it never
// touches the connections of Qt or of WebRTC's capturers.

#include <QImage>

namespace zorva::x11 {

// The largest icon of the window, or a null image when the window has none, the property is
// malformed, or the window no longer exists (X errors are trapped).
QImage readWindowIcon(unsigned long window);

} // namespace zorva::x11
