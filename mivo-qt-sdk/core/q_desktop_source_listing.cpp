#include "core/q_desktop_source_listing.h"

#include "core/icon_util.h"
#include "platform/x11/x11_error_guard.h"
#include "platform/x11/x11_window_list.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "modules/desktop_capture/linux/x11/shared_x_display.h"

namespace {

constexpr int kScreenEntry = 1;
constexpr int kWindowEntry = 2;

} // namespace

QDesktopSourceListing::QDesktopSourceListing()
    : m_callback(QMivoDesktopCapturerCallback::kThumbnailMode, nullptr)
{
}

QList<QDesktopCapturerSource> QDesktopSourceListing::list(int type)
{
    const bool screens = type == kScreensAndWindows || type == kScreens;
    const bool windows = type == kScreensAndWindows || type == kWindows;
    if (!screens && !windows)
        return {};
    QDesktopSourceListing listing;
    zorva::x11::guardAgainstVanishedWindows();
    const webrtc::DesktopCaptureOptions options = webrtc::DesktopCaptureOptions::CreateDefault();
    if (screens)
        listing.addGroup(webrtc::DesktopCapturer::CreateScreenCapturer(options), nullptr, kScreenEntry, "screen:%1");
    if (windows)
        listing.addGroup(webrtc::DesktopCapturer::CreateWindowCapturer(options),
                         options.x_display() ? options.x_display()->display() : nullptr, kWindowEntry, "window:%1");
    return listing.m_result;
}

// The capturer is started once, right after it was made: the X11 capturers refuse a second start.
// Each entry then only selects its source and captures one frame into the callback.
void QDesktopSourceListing::addGroup(std::unique_ptr<webrtc::DesktopCapturer> capturer, Display* windowsOf,
                                     int entryType, const QString& fallbackLabel)
{
    if (!capturer)
        return;
    capturer->Start(&m_callback);
    webrtc::DesktopCapturer::SourceList sources;
    if (!listSources(*capturer, windowsOf, &sources))
        return;
    for (const webrtc::DesktopCapturer::Source& source : sources)
        m_result.append(entryFor(*capturer, source, entryType, fallbackLabel));
}

// The window capturer's own list asks the X server about one window at a time and waits for each
// answer; the batched walk finds the same windows in the same order with a few round trips. The
// capturer lists them itself when that walk cannot reach the server.
bool QDesktopSourceListing::listSources(webrtc::DesktopCapturer& capturer, Display* windowsOf,
                                        webrtc::DesktopCapturer::SourceList* sources)
{
    if (windowsOf) {
        if (auto windows = zorva::x11::listCapturableWindows(windowsOf)) {
            *sources = std::move(*windows);
            return true;
        }
    }
    return capturer.GetSourceList(sources);
}

QDesktopCapturerSource QDesktopSourceListing::entryFor(webrtc::DesktopCapturer& capturer,
                                                       const webrtc::DesktopCapturer::Source& source, int entryType,
                                                       const QString& fallbackLabel)
{
    QString label = QString::fromStdString(source.title);
    if (label.isEmpty())
        label = fallbackLabel.arg(m_result.size() + 1);
    QDesktopCapturerSource entry(entryType, static_cast<long>(source.id), label);
    capturer.SelectSource(source.id);
    // The capturer calls back before CaptureFrame returns, so the entry outlives every call.
    m_callback.getThumbnail([&entry](const QImage& thumbnail) { entry.setThumbnail(thumbnail); });
    capturer.CaptureFrame();
    m_callback.getThumbnail({});
    if (entryType == kWindowEntry)
        entry.setAppIcon(IconUtil::GetWindowIcon(static_cast<long>(source.id)));
    return entry;
}
