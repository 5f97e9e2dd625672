// Time of the whole screen and window listing (getDesktopSources(0)'s engine) with 20 windows open,
// and how that time divides between capturing the sources, scaling them into thumbnails and
// reading the window icons: each part is timed apart over the same sources in the same run.
// Needs an X display with a window manager (the listing lists managed windows only).
//
//   desktop_listing_bench [iterations]
//
// The last line is one JSON object: listing_ms (median of the whole listing), capture_ms,
// scaling_ms and icons_ms (medians of the parts), setup_ms (making the two capturers and listing
// their sources with the capturers' own GetSourceList, as the listing once did), batched_setup_ms
// (the same with the batched window walk the listing uses), other_ms (what the parts and the
// batched set-up leave of the listing), capture_share and scaling_share (each part over the whole
// listing), sources, windows, screen and goal_ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/icon_util.h"
#include "core/q_desktop_source_listing.h"
#include "core/q_mivo_desktop_capturer_callback.h"
#include "median_time.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/linux/x11/shared_x_display.h"
#include "platform/x11/x11_window_list.h"

// Xlib's macros collide with other headers: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using zorva::bench::medianMicroseconds;

constexpr int kWindows = 20;
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 400;
constexpr double kGoalMs = 150;
constexpr auto kSettleTimeout = std::chrono::seconds(10);

// Twenty titled windows of different colours, cascaded over the screen, each with a 32 x 32 icon.
class OpenWindows {
public:
    OpenWindows()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        for (int i = 0; i < kWindows; ++i) {
            const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), i * 30, i * 15,
                                                      kWindowWidth, kWindowHeight, 0, 0,
                                                      static_cast<unsigned long>(0x203040 * (i + 1)) & 0xffffff);
            const std::string title = "zorva bench window " + std::to_string(i + 1);
            XStoreName(m_display, window, title.c_str());
            std::vector<long> icon{32, 32};
            icon.insert(icon.end(), 32 * 32, static_cast<long>(0xff000000u | (0x102030u * (i + 1) & 0xffffff)));
            XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()),
                            static_cast<int>(icon.size()));
            XMapWindow(m_display, window);
            m_windows.push_back(window);
        }
        XSync(m_display, False);
    }
    ~OpenWindows()
    {
        if (!m_display)
            return;
        for (Window window : m_windows)
            XDestroyWindow(m_display, window);
        XCloseDisplay(m_display);
    }
    bool opened() const { return m_display != nullptr; }

private:
    Display* m_display;
    std::vector<Window> m_windows;
};

// Keeps the last captured frame, so that capturing can be timed without the thumbnail work.
class FrameKeeper : public webrtc::DesktopCapturer::Callback {
public:
    void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> captured) override
    {
        frame = result == webrtc::DesktopCapturer::Result::SUCCESS ? std::move(captured) : nullptr;
    }
    std::unique_ptr<webrtc::DesktopFrame> frame;
};

struct Group {
    std::unique_ptr<webrtc::DesktopCapturer> capturer;
    webrtc::DesktopCapturer::SourceList sources;
};

// With `batched`, the windows are listed by the batched walk, as the listing lists them.
Group openGroup(bool screens, FrameKeeper& keeper, bool batched = false)
{
    const auto options = webrtc::DesktopCaptureOptions::CreateDefault();
    Group group;
    group.capturer = screens ? webrtc::DesktopCapturer::CreateScreenCapturer(options)
                             : webrtc::DesktopCapturer::CreateWindowCapturer(options);
    if (!group.capturer)
        return group;
    group.capturer->Start(&keeper);
    if (!screens && batched) {
        if (auto windows = zorva::x11::listCapturableWindows(options.x_display()->display()))
            group.sources = std::move(*windows);
    } else {
        group.capturer->GetSourceList(&group.sources);
    }
    return group;
}

// Copies of one captured frame per source, for the scaling part.
std::vector<std::unique_ptr<webrtc::DesktopFrame>> captureAll(std::vector<Group>& groups, FrameKeeper& keeper)
{
    std::vector<std::unique_ptr<webrtc::DesktopFrame>> frames;
    for (Group& group : groups)
        for (const auto& source : group.sources) {
            group.capturer->SelectSource(source.id);
            group.capturer->CaptureFrame();
            if (keeper.frame)
                frames.emplace_back(webrtc::BasicDesktopFrame::CopyOf(*keeper.frame));
        }
    return frames;
}

bool allWindowsListed()
{
    const auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (QDesktopSourceListing::list(QDesktopSourceListing::kWindows).size() >= kWindows)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    OpenWindows windows;
    if (!windows.opened() || !allWindowsListed()) {
        std::fprintf(stderr, "desktop_listing_bench: needs an X display with a window manager\n");
        return 1;
    }

    int sources = 0;
    const double listingUs = medianMicroseconds(iterations, [&] {
        sources = QDesktopSourceListing::list(QDesktopSourceListing::kScreensAndWindows).size();
    });

    const double setupUs = medianMicroseconds(iterations, [] {
        FrameKeeper unused;
        openGroup(true, unused);
        openGroup(false, unused);
    });
    const double batchedSetupUs = medianMicroseconds(iterations, [] {
        FrameKeeper unused;
        openGroup(true, unused, true);
        openGroup(false, unused, true);
    });

    FrameKeeper keeper;
    std::vector<Group> groups;
    groups.push_back(openGroup(true, keeper));
    groups.push_back(openGroup(false, keeper));
    const double captureUs = medianMicroseconds(iterations, [&] { captureAll(groups, keeper); });

    const auto frames = captureAll(groups, keeper);
    QMivoDesktopCapturerCallback thumbnails(QMivoDesktopCapturerCallback::kThumbnailMode);
    thumbnails.getThumbnail([](const QImage&) {});
    const double scalingUs = medianMicroseconds(iterations, [&] {
        for (const auto& frame : frames)
            thumbnails.OnCaptureResult(webrtc::DesktopCapturer::Result::SUCCESS,
                                       std::unique_ptr<webrtc::DesktopFrame>(webrtc::BasicDesktopFrame::CopyOf(*frame)));
    });

    const double iconsUs = medianMicroseconds(iterations, [&] {
        for (const auto& source : groups[1].sources)
            IconUtil::GetWindowIcon(static_cast<long>(source.id));
    });

    const double otherUs = std::max(0.0, listingUs - batchedSetupUs - captureUs - scalingUs - iconsUs);
    std::printf("listing of %d sources (%d windows opened): %.1f ms; capture %.1f ms, thumbnails %.1f ms, "
                "icons %.1f ms, capturers and batched source lists %.1f ms (with the capturers' own lists "
                "%.1f ms), the rest %.1f ms\n",
                sources, kWindows, listingUs / 1000, captureUs / 1000, scalingUs / 1000, iconsUs / 1000,
                batchedSetupUs / 1000, setupUs / 1000, otherUs / 1000);
    std::printf("{\"listing_ms\": %.2f, \"capture_ms\": %.2f, \"scaling_ms\": %.2f, \"icons_ms\": %.2f, "
                "\"setup_ms\": %.2f, \"batched_setup_ms\": %.2f, \"other_ms\": %.2f, \"capture_share\": %.3f, "
                "\"scaling_share\": %.3f, \"sources\": %d, \"windows\": %d, \"screen\": \"1280x720\", "
                "\"goal_ms\": %.0f}\n",
                listingUs / 1000, captureUs / 1000, scalingUs / 1000, iconsUs / 1000, setupUs / 1000,
                batchedSetupUs / 1000, otherUs / 1000, captureUs / listingUs, scalingUs / listingUs, sources,
                kWindows, kGoalMs);
    return 0;
}
