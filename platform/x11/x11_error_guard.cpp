#define MSC_CLASS "x11_error_guard"

#include "platform/x11/x11_error_guard.h"

#include <mutex>

#include <X11/Xlib.h>

#include <mediasoupclient/Logger.hpp>

namespace zorva::x11 {

namespace {

XErrorHandler g_previousHandler = nullptr;

// Errors another client causes by destroying its window while we look at it.
bool isAboutAVanishedWindow(const XErrorEvent& error)
{
    return error.error_code == BadWindow || error.error_code == BadDrawable;
}

int vanishedWindowHandler(Display* display, XErrorEvent* error)
{
    if (isAboutAVanishedWindow(*error)) {
        MSC_WARN("X error %d (request %d) on resource 0x%lx ignored: the window is gone",
                 static_cast<int>(error->error_code), static_cast<int>(error->request_code),
                 static_cast<unsigned long>(error->resourceid));
        return 0;
    }
    return g_previousHandler != nullptr ? g_previousHandler(display, error) : 0;
}

} // namespace

void guardAgainstVanishedWindows()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previousHandler = XSetErrorHandler(&vanishedWindowHandler); });
}

} // namespace zorva::x11
