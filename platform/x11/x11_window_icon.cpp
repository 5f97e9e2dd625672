#include "platform/x11/x11_window_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

#include "mediasoupclient/Logger.hpp"
#include "modules/desktop_capture/linux/x11/x_error_trap.h"

#define MSC_CLASS "x11_window_icon"

namespace zorva::x11 {
namespace {

// At most this many 32-bit items are read (the property's items are longs in memory).
constexpr long kMaxPropertyItems = 1 << 20;
constexpr unsigned long kMaxIconSide = 4096;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct PropertyData {
    unsigned char* data = nullptr;
    unsigned long items = 0;
    ~PropertyData()
    {
        if (data)
            XFree(data);
    }
};

struct IconEntry {
    unsigned long width = 0;
    unsigned long height = 0;
    const unsigned long* pixels = nullptr;
};

// Reads the property with X errors trapped; false when the window is gone or has no such list.
bool readIconProperty(Display* display, unsigned long window, PropertyData& property)
{
    const Atom netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long bytesAfter = 0;
    webrtc::XErrorTrap errorTrap(display);
    const int status = XGetWindowProperty(display, window, netWmIcon, 0, kMaxPropertyItems, False, XA_CARDINAL, &type,
                                          &format, &property.items, &bytesAfter, &property.data);
    XSync(display, False);
    const int error = errorTrap.GetLastErrorAndDisable();
    return status == Success && error == 0 && type == XA_CARDINAL && format == 32 && property.data;
}

// The largest well-formed icon of the list; every size is checked against the items that remain.
IconEntry largestIcon(const PropertyData& property)
{
    const auto* items = reinterpret_cast<const unsigned long*>(property.data);
    IconEntry best;
    unsigned long index = 0;
    while (property.items - index >= 2) {
        const unsigned long width = items[index] & 0xffffffffUL;
        const unsigned long height = items[index + 1] & 0xffffffffUL;
        if (width == 0 || height == 0 || width > kMaxIconSide || height > kMaxIconSide)
            return {};
        const unsigned long count = width * height;
        if (count > property.items - index - 2)
            return {};
        if (count > best.width * best.height)
            best = IconEntry{width, height, items + index + 2};
        index += 2 + count;
    }
    return best;
}

QImage toImage(const IconEntry& icon)
{
    QImage image(static_cast<int>(icon.width), static_cast<int>(icon.height), QImage::Format_ARGB32);
    for (unsigned long y = 0; y < icon.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (unsigned long x = 0; x < icon.width; ++x)
            line[x] = static_cast<QRgb>(icon.pixels[y * icon.width + x] & 0xffffffffUL);
    }
    return image;
}

} // namespace

QImage readWindowIcon(unsigned long window)
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        MSC_ERROR("cannot open the X display to read the icon of window %lu", window);
        return {};
    }
    PropertyData property;
    if (!readIconProperty(display.get(), window, property))
        return {};
    const IconEntry icon = largestIcon(property);
    if (!icon.pixels) {
        MSC_WARN("window %lu has a malformed icon property", window);
        return {};
    }
    return toImage(icon);
}

} // namespace zorva::x11
