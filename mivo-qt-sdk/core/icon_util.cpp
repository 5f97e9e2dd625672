/*
 * Turns away window ids of zero or below and reads the others through X11.
 */
#include "core/icon_util.h"

#include "platform/x11/x11_window_icon.h"

QImage IconUtil::GetWindowIcon(long windowId)
{
    if (windowId <= 0)
        return {};
    return zorva::x11::readWindowIcon(static_cast<unsigned long>(windowId));
}
