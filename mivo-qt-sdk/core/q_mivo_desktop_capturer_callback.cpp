/*
 * Receives captured desktop frames and turns each into a thumbnail or an I420 picture.
 * OnCaptureResult drives the steps in order: crop to the reference widget, scale and letterbox,
 * then deliver to a function or the signal. A frame that failed, is empty or lies outside the crop
 * is dropped without notice to the receiver. The crop depends on widget geometry, which the event
 * filter copies into m_geometry under a mutex, so the capturing thread does not touch the widgets
 * themselves.
 */
#include "core/q_mivo_desktop_capturer_callback.h"

#include <QEvent>
#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "api/video/i420_buffer.h"
#include "libyuv/convert.h"
#include "libyuv/scale_argb.h"
#include "mediasoupclient/Logger.hpp"
#include "modules/desktop_capture/cropped_desktop_frame.h"

#define MSC_CLASS "q_mivo_desktop_capturer_callback"

namespace {

constexpr int kThumbnailSide = 150;
// I420 pictures and the encoders need sides of at least a few pixels: a fitted side never goes
// below this, however thin the captured window.
constexpr int kMinimumSide = 4;

// Scales a side and rounds it down to a multiple of 4, which also keeps it even for the halved
// colour planes of I420. A side of 1366 at factor 0.5 gives 683, then 680; a side of 6 gives 3,
// then 0, and is raised to 4.
int fittedSide(int side, float factor)
{
    const int fitted = static_cast<int>(static_cast<float>(side) * factor) & ~3;
    return std::max(fitted, kMinimumSide);
}

std::unique_ptr<webrtc::DesktopFrame> scaledFrame(const webrtc::DesktopFrame& frame, QSize size,
                                                  libyuv::FilterMode filter)
{
    auto scaled = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(size.width(), size.height()));
    libyuv::ARGBScale(frame.data(), frame.stride(), frame.size().width(), frame.size().height(), scaled->data(),
                      scaled->stride(), size.width(), size.height(), filter);
    return scaled;
}

// A frame of exactly the output size, black, with the picture in its middle.
std::unique_ptr<webrtc::DesktopFrame> letterboxed(const webrtc::DesktopFrame& frame, QSize output)
{
    auto boxed = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(output.width(), output.height()));
    // The stride is in bytes, so this clears each whole line; zero bytes are black.
    std::fill_n(boxed->data(), boxed->stride() * output.height(), 0);
    // Half of the unused space goes before the picture: 500 x 300 in an output of 500 x 500 lands
    // at x 0, y 100. The caller makes sure that the picture is not larger than the output.
    const int x = std::abs(output.width() - frame.size().width()) / 2;
    const int y = std::abs(output.height() - frame.size().height()) / 2;
    boxed->CopyPixelsFrom(frame, webrtc::DesktopVector(0, 0),
                          webrtc::DesktopRect::MakeXYWH(x, y, frame.size().width(), frame.size().height()));
    return boxed;
}

} // namespace

QMivoDesktopCapturerCallback::QMivoDesktopCapturerCallback(int mode, QObject* parent)
    : QObject(parent), m_mode(mode)
{
}

QMivoDesktopCapturerCallback::~QMivoDesktopCapturerCallback() = default;

void QMivoDesktopCapturerCallback::setOuptputSize(QSize size)
{
    m_outputSize = size;
}

void QMivoDesktopCapturerCallback::setMode(int mode)
{
    m_mode = mode;
}

void QMivoDesktopCapturerCallback::getThumbnail(std::function<void(const QImage&)> thumbnailFunction)
{
    m_thumbnailFunction = std::move(thumbnailFunction);
}

void QMivoDesktopCapturerCallback::getCapturerBuffer(std::function<void(const QI420Buffer&)> bufferFunction)
{
    m_bufferFunction = std::move(bufferFunction);
}

void QMivoDesktopCapturerCallback::setClipRectReference(QWindow* window, QWidget* widget)
{
    m_referenceWindow = window;
    m_referenceWidget = widget;
    if (window)
        window->installEventFilter(this);
    // The position from mapToWindow is a sum over the widget and its ancestors, so a move of any
    // of them changes it and each must be watched.
    for (QWidget* w = widget; w; w = w->parentWidget())
        w->installEventFilter(this);
    readReferenceGeometry();
}

QWidget* QMivoDesktopCapturerCallback::getClipRectReferenceWidget()
{
    return m_referenceWidget;
}

QPoint QMivoDesktopCapturerCallback::mapToWindow(QWidget* widget)
{
    QPoint position;
    // The loop stops before the top-level widget, whose own position is on the screen and not
    // inside the window. A widget at (10, 20) in a panel at (100, 50) of the top-level widget
    // gives (110, 70).
    for (QWidget* w = widget; w && w->parentWidget(); w = w->parentWidget())
        position += w->pos();
    return position;
}

bool QMivoDesktopCapturerCallback::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        readReferenceGeometry();
    // The event is only observed: it goes on to the base class, so the watched object still
    // handles it.
    return QObject::eventFilter(watched, event);
}

void QMivoDesktopCapturerCallback::readReferenceGeometry()
{
    // Filled without the lock, which is then held just for the copy; the capturing thread sees
    // either the old or the new geometry, never a mixture.
    ReferenceGeometry geometry;
    geometry.hasWindow = m_referenceWindow != nullptr;
    if (m_referenceWindow)
        geometry.windowSize = m_referenceWindow->geometry().size();
    geometry.hasWidget = m_referenceWidget != nullptr;
    if (m_referenceWidget) {
        geometry.widgetPosition = mapToWindow(m_referenceWidget);
        geometry.widgetSize = m_referenceWidget->size();
    }
    std::lock_guard<std::mutex> lock(m_geometryMutex);
    m_geometry = geometry;
}

QMivoDesktopCapturerCallback::ReferenceGeometry QMivoDesktopCapturerCallback::referenceGeometry()
{
    std::lock_guard<std::mutex> lock(m_geometryMutex);
    return m_geometry;
}

// An X11 window capture is the window's client area: the widget's position in its top-level
// widget is its position in the frame, scaled by the frame's pixels per window point.
void QMivoDesktopCapturerCallback::computeClipRect(int frameWidth, int frameHeight)
{
    const ReferenceGeometry geometry = referenceGeometry();
    // Without a widget, or with a window width that cannot be divided by, the whole frame is kept.
    if (!geometry.hasWidget || geometry.windowSize.width() <= 0) {
        m_clipRect = QRect(0, 0, frameWidth, frameHeight);
        return;
    }
    // The horizontal ratio serves both directions. A frame 2000 pixels wide of a window 1000
    // points wide gives scale 2, so a widget at (110, 70) of 300 x 200 becomes (220, 140) with 600
    // x 400 pixels.
    const float scale = static_cast<float>(frameWidth) / static_cast<float>(geometry.windowSize.width());
    const int x = static_cast<int>(static_cast<float>(geometry.widgetPosition.x()) * scale);
    const int y = static_cast<int>(static_cast<float>(geometry.widgetPosition.y()) * scale);
    const int w = std::min(static_cast<int>(static_cast<float>(geometry.widgetSize.width()) * scale), frameWidth);
    const int h = std::min(static_cast<int>(static_cast<float>(geometry.widgetSize.height()) * scale), frameHeight);
    m_clipRect = QRect(x, y, w, h);
}

std::unique_ptr<webrtc::DesktopFrame> QMivoDesktopCapturerCallback::cropToReference(
    std::unique_ptr<webrtc::DesktopFrame> frame)
{
    const int frameWidth = frame->size().width();
    const int frameHeight = frame->size().height();
    const QSize widgetSize = referenceGeometry().widgetSize;
    const QRect key(frameWidth, frameHeight, widgetSize.width(), widgetSize.height());
    if (key != m_clipKey) {
        computeClipRect(frameWidth, frameHeight);
        m_clipKey = key;
    }
    // The widget may reach beyond the frame, and the cropped view must not. In a frame 800 wide, a
    // clip at x 700 with width 200 is cut to 100. Nothing left means no picture: OnCaptureResult
    // then drops the frame.
    const QRect rect = m_clipRect.intersected(QRect(0, 0, frameWidth, frameHeight));
    if (rect.isEmpty())
        return nullptr;
    // A view into the captured pixels (its lines keep the frame's stride): no copy is needed, since
    // every later step reads the picture with its stride.
    return webrtc::CreateCroppedDesktopFrame(std::move(frame),
                                             webrtc::DesktopRect::MakeXYWH(rect.x(), rect.y(), rect.width(), rect.height()));
}

// A set output size wins in both modes; otherwise a thumbnail gets its square and a capture keeps
// the size of the frame.
QSize QMivoDesktopCapturerCallback::targetSize(const webrtc::DesktopFrame& frame) const
{
    if (m_outputSize.width() > 0 && m_outputSize.height() > 0)
        return m_outputSize;
    if (m_mode == kThumbnailMode)
        return QSize(kThumbnailSide, kThumbnailSide);
    return QSize(frame.size().width(), frame.size().height());
}

std::unique_ptr<webrtc::DesktopFrame> QMivoDesktopCapturerCallback::fitToTarget(
    std::unique_ptr<webrtc::DesktopFrame> frame)
{
    const int width = frame->size().width();
    const int height = frame->size().height();
    const QSize target = targetSize(*frame);
    // The smaller ratio keeps the proportions and makes both sides fit. It may exceed 1 and
    // enlarge: 200 x 100 into 800 x 600 has ratios 4 and 6, becomes 800 x 400 and is then boxed
    // with 100 black lines above and below.
    const float factor = std::min(static_cast<float>(target.width()) / static_cast<float>(width),
                                  static_cast<float>(target.height()) / static_cast<float>(height));
    const QSize fitted(fittedSide(width, factor), fittedSide(height, factor));
    // Only a picture whose sides are already multiples of 4 can pass unscaled. With no output size
    // the factor is 1, yet a capture of 1366 x 768 is still scaled, to 1364 x 768.
    if (fitted == QSize(width, height))
        return frame;
    const bool capture = m_mode != kThumbnailMode;
    frame = scaledFrame(*frame, fitted, capture ? libyuv::kFilterBox : libyuv::kFilterLinear);
    const bool outputSet = m_outputSize.width() > 0 && m_outputSize.height() > 0;
    // The minimum side of 4 can exceed an output side below 4. Such a picture is not boxed, as it
    // would be copied past the edge of the black frame.
    if (capture && outputSet && fitted.width() <= m_outputSize.width() && fitted.height() <= m_outputSize.height())
        frame = letterboxed(*frame, m_outputSize);
    return frame;
}

void QMivoDesktopCapturerCallback::OnCaptureResult(webrtc::DesktopCapturer::Result result,
                                                   std::unique_ptr<webrtc::DesktopFrame> frame)
{
    if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame)
        return;
    if (referenceGeometry().hasWindow) {
        frame = cropToReference(std::move(frame));
        if (!frame)
            return;
    }
    // Must come before fitToTarget, which divides by both sides.
    if (frame->size().is_empty())
        return;
    frame = fitToTarget(std::move(frame));
    if (m_mode == kThumbnailMode)
        deliverThumbnail(*frame);
    else
        deliverPicture(*frame);
}

// X11 pixels carry no alpha in their fourth byte: the thumbnail is opaque (RGB32, alpha bytes 0xff).
void QMivoDesktopCapturerCallback::deliverThumbnail(const webrtc::DesktopFrame& frame)
{
    const QImage view(frame.data(), frame.size().width(), frame.size().height(), frame.stride(),
                      QImage::Format_RGB32);
    // The view only borrows the frame's pixels, which are freed when OnCaptureResult ends. The
    // deep copy outlives them and can be written to.
    QImage thumbnail = view.copy();
    for (int y = 0; y < thumbnail.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(thumbnail.scanLine(y));
        for (int x = 0; x < thumbnail.width(); ++x)
            line[x] |= 0xff000000u;
    }
    if (m_thumbnailFunction)
        m_thumbnailFunction(thumbnail);
}

void QMivoDesktopCapturerCallback::deliverPicture(const webrtc::DesktopFrame& frame)
{
    const int width = frame.size().width();
    const int height = frame.size().height();
    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(width, height);
    // What libyuv calls ARGB is blue, green, red, alpha in memory, the byte order of desktop
    // frames; the fourth byte is ignored here.
    libyuv::ARGBToI420(frame.data(), frame.stride(), picture->MutableDataY(), picture->StrideY(),
                       picture->MutableDataU(), picture->StrideU(), picture->MutableDataV(), picture->StrideV(), width,
                       height);
    // The capture time is left at 0; QDesktopTrackSource stamps the frame itself. The record lives
    // only for this call, so a receiver that keeps the picture must copy the record, which shares
    // the pixels.
    const QI420Buffer record(picture, 0, nullptr);
    if (m_bufferFunction)
        m_bufferFunction(record);
    else
        Q_EMIT captureBuffer(record);
}
