#pragma once

// Finds the icon of the application that owns a window, for the list of shareable windows.
//
// Thread affinity: any thread.

#include <QImage>

class IconUtil {
public:
    // The owning application's icon, or a null image when there is none or the window is gone.
    static QImage GetWindowIcon(long windowId);
};
