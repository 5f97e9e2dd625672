/*
 * Turns painted I420 pictures into Qt frames once, in the constructor, and then replays them from
 * a pacer thread. Capturing is the pacer's running state: startCapture() and stopCapture() start
 * and stop it. The frame list does not change after construction, so the pacer's thread reads it
 * without a lock.
 */
#include "pattern_camera.h"

#include <cstring>

namespace zorva::test {

namespace {

QVideoFrame toQtFrame(const webrtc::I420Buffer& picture, QVideoFrame::PixelFormat format)
{
    const int width = picture.width();
    const int height = picture.height();
    const int lumaBytes = width * height;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    // Rows are packed without padding: 640x480 takes 307200 luma bytes and two chroma planes of
    // 76800, 460800 in all. Odd sizes round the chroma up.
    QVideoFrame frame(lumaBytes + 2 * chromaWidth * chromaHeight, QSize(width, height), width, format);
    frame.map(QAbstractVideoBuffer::WriteOnly);
    uchar* bits = frame.bits();
    // Copied row by row because the source's stride may be larger than the width.
    for (int y = 0; y < height; ++y)
        std::memcpy(bits + y * width, picture.DataY() + y * picture.StrideY(), static_cast<size_t>(width));
    uchar* chroma = bits + lumaBytes;
    for (int y = 0; y < chromaHeight; ++y) {
        const uint8_t* u = picture.DataU() + y * picture.StrideU();
        const uint8_t* v = picture.DataV() + y * picture.StrideV();
        for (int x = 0; x < chromaWidth; ++x) {
            // NV12 interleaves the chroma, so sample 1 lands in bytes 2 and 3; the planar format
            // puts all of U before V.
            if (format == QVideoFrame::Format_NV12) {
                chroma[2 * (y * chromaWidth + x)] = u[x];
                chroma[2 * (y * chromaWidth + x) + 1] = v[x];
            } else {
                chroma[y * chromaWidth + x] = u[x];
                chroma[chromaWidth * chromaHeight + y * chromaWidth + x] = v[x];
            }
        }
    }
    frame.unmap();
    return frame;
}

} // namespace

PatternCamera::PatternCamera(const QCameraSource& source, Pattern pattern, QVideoFrame::PixelFormat format,
                             int pictures, int fps)
    : QCameraTrackSource(source), m_fps(fps)
{
    const QSize size = source.getCapturerSettings().resolution();
    const PatternPainter painter(size.width(), size.height(), pattern);
    // At least one picture is needed, as startCapture() divides by the number of frames.
    for (int n = 0; n < pictures; ++n)
        m_frames.push_back(toQtFrame(*painter.picture(n), format));
}

PatternCamera::~PatternCamera()
{
    // Joins the pacer's thread while the frames and the base class that present() uses still
    // exist.
    stopCapture();
}

void PatternCamera::startCapture()
{
    // With three pictures the order is 0, 1, 2, 0, 1; a restart begins again at 0.
    m_pacer.start(m_fps, [this](int64_t n) { present(m_frames[static_cast<size_t>(n % static_cast<int64_t>(m_frames.size()))]); });
}

void PatternCamera::stopCapture()
{
    m_pacer.stop();
}

bool PatternCamera::isCapturing()
{
    return m_pacer.running();
}

} // namespace zorva::test
