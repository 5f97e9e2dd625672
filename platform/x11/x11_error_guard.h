#pragma once

// Keeps X errors about windows that vanished from ending the process. Xlib's default error handler
// exits on any error; WebRTC's X11 capturers make some requests about other clients' windows
// outside an error trap (the window list asks for a withdrawn window's children), so a window
// closed in the middle of a listing or a capture would end the application.
//
// Thread affinity: any thread; the handler is installed once per process and stays. WebRTC's own
// error traps save and restore it around the requests they guard.

namespace zorva::x11 {

// Installs, once, an Xlib error handler that writes a line and carries on for errors about a
// window or drawable that no longer exists, and hands every other error to the handler that was
// installed before it.
void guardAgainstVanishedWindows();

} // namespace zorva::x11
