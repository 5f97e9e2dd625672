// The batched window walk against WebRTC's window capturer on the test display under openbox: for
// windows of every kind the capturer treats apart (names in each encoding, no name, window types,
// class names, iconified, unmanaged trees whose first normal window is deep), both answer the same
// list, in the same order, with the same titles. Other tests may open windows on the same display
// meanwhile, so the two lists are compared until they agree or the wait ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/desktop_capture/linux/x11/shared_x_display.h"
#include "platform/x11/x11_error_guard.h"
#include "platform/x11/x11_window_list.h"
#include "test_env.h"

// Xlib's macros (None, Bool...) collide with other headers: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// How a test window is dressed before it is mapped.
struct WindowCase {
    const char* what;
    std::optional<std::string> name; // WM_NAME, absent when not set
    const char* nameType;            // the property type of the name
    std::vector<const char*> types;  // _NET_WM_WINDOW_TYPE atoms
    const char* instance;            // WM_CLASS instance, or null
    bool iconify;
    std::optional<std::string> listedTitle; // what the capturer lists, or nothing
};

const std::vector<WindowCase> kCases = {
    {"a Latin-1 name", std::string("zorva caf\xe9"), "STRING", {}, nullptr, false, std::string("zorva caf\xc3\xa9")},
    {"a UTF-8 name", std::string("zorva \xe7\xaa\x97\xe5\x8f\xa3"), "UTF8_STRING", {}, nullptr, false, std::string("zorva \xe7\xaa\x97\xe5\x8f\xa3")},
    {"a name of one NUL byte", std::string(1, '\0'), "STRING", {}, nullptr, false, std::string()},
    {"no name", std::nullopt, "STRING", {}, nullptr, false, std::nullopt},
    {"a dock", std::string("zorva dock"), "STRING", {"_NET_WM_WINDOW_TYPE_DOCK"}, nullptr, false, std::nullopt},
    {"a utility that is also normal", std::string("zorva utility"), "STRING", {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"}, nullptr, false, std::string("zorva utility")},
    {"a desktop by its class", std::string("zorva desktop class"), "STRING", {}, "desktop_window", false, std::nullopt},
    {"an ordinary class", std::string("zorva ordinary class"), "STRING", {}, "zorva-app", false, std::string("zorva ordinary class")},
    {"an iconified window", std::string("zorva iconified"), "STRING", {}, nullptr, true, std::nullopt},
};

// The test's windows, on an X connection of their own.
class Windows {
public:
    Windows()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~Windows()
    {
        if (!m_display)
            return;
        for (Window window : m_windows)
            XDestroyWindow(m_display, window);
        XCloseDisplay(m_display);
    }
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    bool opened() const { return m_display != nullptr; }

    Window open(const WindowCase& wanted)
    {
        const Window window = create(DefaultRootWindow(m_display), false);
        if (wanted.name)
            setName(window, *wanted.name, wanted.nameType);
        if (!wanted.types.empty()) {
            std::vector<Atom> atoms;
            for (const char* type : wanted.types)
                atoms.push_back(atom(type));
            XChangeProperty(m_display, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        }
        if (wanted.instance) {
            XClassHint hint{const_cast<char*>(wanted.instance), const_cast<char*>("ZorvaTest")};
            XSetClassHint(m_display, window, &hint);
        }
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }

    void iconify(Window window)
    {
        XIconifyWindow(m_display, window, DefaultScreen(m_display));
        XSync(m_display, False);
    }

    // An unmanaged window, not drawn over by the window manager, that holds two subtrees: a
    // stateless child with a normal grandchild first, then a normal child. The first normal window
    // in the server's order is the grandchild.
    std::pair<Window, Window> openUnmanagedTree()
    {
        const Window container = create(DefaultRootWindow(m_display), true);
        const Window stateless = create(container, false);
        const Window deep = create(stateless, false);
        const Window shallow = create(container, false);
        setNormal(deep, "zorva deep first");
        setNormal(shallow, "zorva shallow second");
        XMapSubwindows(m_display, stateless);
        XMapSubwindows(m_display, container);
        XMapWindow(m_display, container);
        XSync(m_display, False);
        return {deep, shallow};
    }

private:
    Window create(Window parent, bool overrideRedirect)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect;
        attributes.background_pixel = 0x336699;
        const Window window = XCreateWindow(m_display, parent, 10, 10, 120, 90, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        if (parent == DefaultRootWindow(m_display))
            m_windows.push_back(window);
        return window;
    }
    void setName(Window window, const std::string& name, const char* type)
    {
        XChangeProperty(m_display, window, XA_WM_NAME, atom(type), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    }
    void setNormal(Window window, const std::string& name)
    {
        const long state[2] = {NormalState, 0};
        XChangeProperty(m_display, window, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
        setName(window, name, "STRING");
    }
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    Display* m_display;
    std::vector<Window> m_windows;
};

std::optional<std::string> titleIn(const webrtc::DesktopCapturer::SourceList& sources, Window window)
{
    for (const auto& source : sources)
        if (static_cast<Window>(source.id) == window)
            return source.title;
    return std::nullopt;
}

bool sameList(const webrtc::DesktopCapturer::SourceList& a, const webrtc::DesktopCapturer::SourceList& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].title != b[i].title)
            return false;
    return true;
}

std::string describe(const webrtc::DesktopCapturer::SourceList& sources)
{
    std::string text;
    for (const auto& source : sources)
        text += std::to_string(source.id) + " \"" + source.title + "\"\n";
    return text;
}

TEST(X11WindowList, AnswersWhatTheWindowCapturerListsForEveryKindOfWindow)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (DISPLAY unset): run through scripts/test";
    Windows windows;
    ASSERT_TRUE(windows.opened());
    std::vector<Window> opened;
    for (const WindowCase& wanted : kCases)
        opened.push_back(windows.open(wanted));
    const auto [deep, shallow] = windows.openUnmanagedTree();

    // The capturer is made here, not by the SDK's listing: it needs the guard the listing installs,
    // or a window another test closes during its walk ends this process.
    zorva::x11::guardAgainstVanishedWindows();
    const auto options = webrtc::DesktopCaptureOptions::CreateDefault();
    auto capturer = webrtc::DesktopCapturer::CreateWindowCapturer(options);
    ASSERT_NE(capturer, nullptr);
    // The window manager takes a moment to manage each window and to iconify one.
    bool iconified = false;
    webrtc::DesktopCapturer::SourceList expected;
    std::optional<webrtc::DesktopCapturer::SourceList> batched;
    const bool agreed = zorva::test::waitUntil([&] {
        if (!iconified && titleIn(expected, opened.back())) {
            windows.iconify(opened.back());
            iconified = true;
        }
        expected.clear();
        capturer->GetSourceList(&expected);
        batched = zorva::x11::listCapturableWindows(options.x_display()->display());
        if (!batched || !sameList(expected, *batched) || !iconified)
            return false;
        for (size_t i = 0; i < kCases.size(); ++i)
            if (titleIn(expected, opened[i]) != kCases[i].listedTitle)
                return false;
        return true;
    },
                                               std::chrono::seconds(10), std::chrono::milliseconds(50));
    ASSERT_TRUE(batched);
    EXPECT_TRUE(agreed) << "capturer:\n"
                        << describe(expected) << "batched:\n"
                        << describe(*batched);
    for (size_t i = 0; i < kCases.size(); ++i)
        EXPECT_EQ(titleIn(*batched, opened[i]), kCases[i].listedTitle) << kCases[i].what;
    EXPECT_EQ(titleIn(*batched, deep), std::optional<std::string>("zorva deep first"));
    EXPECT_FALSE(titleIn(*batched, shallow));
}

} // namespace
