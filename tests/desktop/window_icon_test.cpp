// Application icons of windows through their _NET_WM_ICON property: a Qt window's own icon, and
// windows without the property, gone, or with a property another client wrote badly.

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <vector>

#include "core/icon_util.h"
#include "test_env.h"

// Xlib's macros (None, Bool...) collide with other headers: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// An X connection of the test's own, with one plain window on it.
class RawWindow {
public:
    RawWindow()
        : m_display(XOpenDisplay(nullptr))
    {
        // Without a display the window stays 0 and valid() answers false; sync() and the
        // destructor accept that state.
        if (m_display)
            m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 32, 32, 0, 0, 0);
        sync();
    }
    ~RawWindow()
    {
        if (m_display) {
            // The window has to go while the connection is still open.
            destroy();
            XCloseDisplay(m_display);
        }
    }
    bool valid() const { return m_display && m_window; }
    long id() const { return static_cast<long>(m_window); }
    void setIconItems(const std::vector<long>& items)
    {
        const Atom icon = XInternAtom(m_display, "_NET_WM_ICON", False);
        // For format 32 Xlib takes an array of long, even where long has 64 bits, which is why the
        // items are longs. The length is counted in items, not bytes.
        XChangeProperty(m_display, m_window, icon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
        sync();
    }
    // Setting the id to 0 makes a second call harmless, as happens when a test destroys the window
    // and the destructor follows.
    void destroy()
    {
        if (m_window) {
            XDestroyWindow(m_display, m_window);
            m_window = 0;
            sync();
        }
    }

private:
    // Xlib buffers requests; waiting here until the server has handled them lets other connections
    // see the change.
    void sync() const
    {
        if (m_display)
            XSync(m_display, False);
    }
    Display* m_display;
    Window m_window = 0;
};

// The colours differ from pixel to pixel, so a flipped or shifted icon is noticed. Full opacity
// keeps them exact through formats with premultiplied alpha.
QImage testIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgba(x * 8, y * 8, 128, 255));
    return image;
}

} // namespace

TEST(WindowIcon, QtWindowGivesItsIcon)
{
    const QImage icon = testIcon();
    QWidget window;
    window.setWindowTitle("zorva icon test");
    window.setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    window.resize(100, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage found;
    ASSERT_TRUE(zorva::test::waitUntil([&] {
        QApplication::processEvents();
        found = IconUtil::GetWindowIcon(static_cast<long>(window.winId()));
        return !found.isNull();
    }));
    EXPECT_EQ(found.size(), icon.size());
    // Images of different formats do not compare as equal, so the found icon is first brought to
    // the format of the original.
    EXPECT_TRUE(found.convertToFormat(QImage::Format_ARGB32) == icon);
}

TEST(WindowIcon, LargestOfSeveralIconsIsTaken)
{
    RawWindow window;
    ASSERT_TRUE(window.valid());
    // Three icons in a row, each as width, height and pixels: 2x1, 3x2 and 1x1. The largest is in
    // the middle, so taking the first or the last one fails.
    std::vector<long> items = {2, 1, 0x11111111, 0x22222222, 3, 2};
    for (int i = 0; i < 6; ++i)
        items.push_back(static_cast<long>(0xff000000u | static_cast<unsigned>(i)));
    items.insert(items.end(), {1, 1, 0x7f00ff00});
    window.setIconItems(items);
    const QImage found = IconUtil::GetWindowIcon(window.id());
    ASSERT_EQ(found.size(), QSize(3, 2));
    // Pixel (2, 1) has index 1 * 3 + 2 = 5, the last of the six pushed above, which shows that the
    // rows are read with the right width.
    EXPECT_EQ(found.pixel(2, 1), 0xff000005u);
}

TEST(WindowIcon, MissingGoneAndMalformedIconsGiveNull)
{
    RawWindow plain;
    ASSERT_TRUE(plain.valid());
    EXPECT_TRUE(IconUtil::GetWindowIcon(plain.id()).isNull());

    RawWindow gone;
    // The id is kept beforehand because id() answers 0 once the window is destroyed.
    const long goneId = gone.id();
    gone.destroy();
    EXPECT_TRUE(IconUtil::GetWindowIcon(goneId).isNull());
    EXPECT_TRUE(IconUtil::GetWindowIcon(0).isNull());

    // In the last case the 1x1 icon is complete, but the 2x2 one has a single pixel instead of
    // four; the whole property is then rejected, not just its tail. The huge sides multiply to
    // about 2^62, too much for 32-bit arithmetic.
    const struct {
        const char* name;
        std::vector<long> items;
    } malformed[] = {
        {"size larger than the data", {1000, 1000, 1, 2, 3}},
        {"zero width", {0, 4, 1, 2, 3, 4}},
        {"huge sides that overflow", {0x7fffffff, 0x7fffffff, 1}},
        {"a single item", {16}},
        {"a good icon followed by a truncated one", {1, 1, 5, 2, 2, 1}},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        // A new window for each case keeps the property of one from reaching the next.
        RawWindow window;
        window.setIconItems(c.items);
        EXPECT_TRUE(IconUtil::GetWindowIcon(window.id()).isNull());
    }
}
