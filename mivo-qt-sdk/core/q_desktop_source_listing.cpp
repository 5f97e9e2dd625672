#include "core/q_desktop_source_listing.h"

#include "core/icon_util.h"
#include "platform/x11/x11_error_guard.h"
#include "modules/desktop_capture/desktop_capture_options.h"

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
        listing.addGroup(webrtc::DesktopCapturer::CreateScreenCapturer(options), kScreenEntry, "screen:%1");
    if (windows)
        listing.addGroup(webrtc::DesktopCapturer::CreateWindowCapturer(options), kWindowEntry, "window:%1");
    return listing.m_result;
}

// The capturer is started once, right after it was made: the X11 capturers refuse a second start.
// Each entry then only selects its source and captures one frame into the callback.
void QDesktopSourceListing::addGroup(std::unique_ptr<webrtc::DesktopCapturer> capturer, int entryType,
                                     const QString& fallbackLabel)
{
    if (!capturer)
        return;
    capturer->Start(&m_callback);
    webrtc::DesktopCapturer::SourceList sources;
    if (!capturer->GetSourceList(&sources))
        return;
    for (const webrtc::DesktopCapturer::Source& source : sources)
        m_result.append(entryFor(*capturer, source, entryType, fallbackLabel));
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
