/*
 * Puts plain coloured windows on the X display and finds PulseAudio sinks by reading the text that
 * pactl prints. Each window has a display connection of its own, opened in the constructor and
 * closed in the destructor, so it doesn't depend on Qt's connection. The two sink functions return
 * indexes as text, which lets a test compare the sink this process plays to with a sink looked up
 * by name. Both return an empty string when pactl cannot be started or nothing matches.
 */
#include "local_media_fixture.h"

#include <cstdio>
#include <unistd.h>

// Xlib's macros collide with other headers: it comes last.
#include <X11/Xlib.h>

namespace zorva::test {

ColourWindow::ColourWindow(int width, int height, unsigned long rgb, const char* title)
    : m_display(XOpenDisplay(nullptr))
{
    // Without a display the window id stays 0, and the destructor then has nothing to release.
    if (!m_display)
        return;
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 100, 100, width, height, 0, 0, rgb);
    XStoreName(m_display, m_window, title);
    XMapRaised(m_display, m_window);
    // Xlib buffers requests; XSync sends them and waits until the server has handled them.
    XSync(m_display, False);
}

ColourWindow::~ColourWindow()
{
    if (m_display) {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
}

QPointF ColourWindow::pointOnScreen(double fx, double fy) const
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, m_window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // For a 400 wide window whose left edge is at 100 on a 1000 wide screen, fx 0.5 gives 200 in
    // the window, 300 on the screen and 0.3 as the result.
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), static_cast<int>(fx * attributes.width),
                          static_cast<int>(fy * attributes.height), &x, &y, &child);
    const Screen* screen = DefaultScreenOfDisplay(m_display);
    return QPointF(double(x) / WidthOfScreen(screen), double(y) / HeightOfScreen(screen));
}

// The sink our process plays to, from the server's list of playback streams ("" when none).
std::string playbackSinkOfThisProcess()
{
    const std::string pid = std::to_string(getpid());
    FILE* pipe = popen("pactl list sink-inputs", "r");
    if (!pipe)
        return "";
    std::string sink, found;
    char line[512];
    // A stream's "Sink:" line comes before its properties, so the last sink seen belongs to the
    // process id that matches.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (text.find("Sink: ") != std::string::npos)
            sink = text.substr(text.find("Sink: ") + 6);
        if (text.find("application.process.id = \"" + pid + "\"") != std::string::npos)
            found = sink;
    }
    pclose(pipe);
    while (!found.empty() && (found.back() == '\n' || found.back() == ' '))
        found.pop_back();
    return found;
}

std::string sinkIndex(const std::string& name)
{
    FILE* pipe = popen("pactl list short sinks", "r");
    std::string index;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const auto tab = text.find('\t');
        // The tab after the name is compared too, so a name that is only the beginning of another
        // sink's name doesn't match.
        if (tab != std::string::npos && text.compare(tab + 1, name.size() + 1, name + "\t") == 0)
            index = text.substr(0, tab);
    }
    if (pipe)
        pclose(pipe);
    return index;
}

} // namespace zorva::test
