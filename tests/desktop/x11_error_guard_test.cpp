// Windows of another client that vanish while the SDK looks at them: the window listing must carry
// on (Xlib's default handler would end the process), and X errors of other kinds still reach the
// handler that was installed before: here Xlib's default one, which ends the process.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/q_desktop_source_listing.h"
#include "platform/x11/x11_error_guard.h"

// Xlib's macros (None, Bool...) collide with other headers: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Creates named, never mapped (withdrawn) top-level windows and destroys them at once, over and
// over, on an X connection of its own, until told to stop.
class WindowChurn {
public:
    WindowChurn() : m_thread([this] { run(); }) {}
    ~WindowChurn()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const std::string name = "churn";
        while (!m_stop) {
            std::vector<Window> windows;
            for (int i = 0; i < 20; ++i) {
                Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
                XChangeProperty(display, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
                windows.push_back(w);
            }
            XFlush(display);
            for (Window w : windows)
                XDestroyWindow(display, w);
            XSync(display, False);
        }
        XCloseDisplay(display);
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(X11ErrorGuard, ListingSurvivesWindowsDestroyedWhileItRuns)
{
    WindowChurn churn;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int listings = 0;
    while (std::chrono::steady_clock::now() < until) {
        QDesktopSourceListing::list(QDesktopSourceListing::kWindows);
        ++listings;
    }
    EXPECT_GT(listings, 0);
}

TEST(X11ErrorGuardDeathTest, OtherErrorsStillReachThePreviousHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zorva::x11::guardAgainstVanishedWindows();
            Display* display = XOpenDisplay(nullptr);
            XMapWindow(display, static_cast<Window>(0x7ffffff0)); // no such window: carried on
            XSync(display, False);
            fprintf(stderr, "still running\n");
            XSetInputFocus(display, DefaultRootWindow(display), 12345, CurrentTime); // BadValue
            XSync(display, False);
        },
        ::testing::ExitedWithCode(1), "still running(.|\n)*BadValue");
}
