#pragma once

// The windows that WebRTC's X11 window capturer lists, found with a few batched requests instead
// of its one-request-at-a-time walk.
//
// The capturer's GetSourceList walks every top-level window of every screen from front to back
// and, for each, looks depth-first for the first descendant whose WM_STATE is NormalState (an
// IconicState window ends its branch), asking for one property or one child list per window and
// waiting for each answer. Under a window manager that frames its clients with dozens of
// decoration windows (openbox), that is about 160 round trips per window: with 20 windows open,
// most of a listing's time. This walk makes the same decisions level by level, sending the
// requests of one level of the window tree together on an XCB connection of its own, so the
// whole list costs one round trip per tree level plus one for the names and types of the found
// windows.
//
// What it answers is what the capturer answers: the same windows in the same order, without the
// desktop elements (a _NET_WM_WINDOW_TYPE without _NET_WM_WINDOW_TYPE_NORMAL, or, without that
// property, a WM_CLASS instance of "gnome-panel" or "desktop_window"), and only those whose
// WM_NAME converts to text, with that text as title (converted by Xlib on the capturer's display,
// as the capturer does). A window that vanishes during the walk is left out, as the capturer
// leaves it out.
//
// Thread affinity: any thread; each call opens and closes its own connection. The Xlib display
// given is used only for the local text conversion, on the calling thread.

#include <optional>

#include "modules/desktop_capture/desktop_capturer.h"

typedef struct _XDisplay Display;

namespace zorva::x11 {

// The window capturer's source list for the X server of `display`, or nothing when no connection
// to that server could be made (then ask the capturer itself).
std::optional<webrtc::DesktopCapturer::SourceList> listCapturableWindows(Display* display);

} // namespace zorva::x11
