#include "camera_frames.h"

#include <cstring>

namespace zorva::test {

namespace {

void copyRows(uchar* dst, int dstStride, const uint8_t* src, int srcStride, int rowBytes, int rows)
{
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + y * dstStride, src + y * srcStride, rowBytes);
}

void interleaveChroma(uchar* dst, int dstStride, const webrtc::I420BufferInterface& p, bool crFirst)
{
    for (int y = 0; y < p.ChromaHeight(); ++y) {
        for (int x = 0; x < p.ChromaWidth(); ++x) {
            const uint8_t cb = p.DataU()[y * p.StrideU() + x];
            const uint8_t cr = p.DataV()[y * p.StrideV() + x];
            dst[y * dstStride + 2 * x] = crFirst ? cr : cb;
            dst[y * dstStride + 2 * x + 1] = crFirst ? cb : cr;
        }
    }
}

// One line of 4:2:2 per luma line; the chroma of each line pair comes from the same chroma line.
void packYuv422(uchar* dst, int dstStride, const webrtc::I420BufferInterface& p, bool uyvy)
{
    for (int y = 0; y < p.height(); ++y) {
        uchar* line = dst + y * dstStride;
        for (int x = 0; x < p.width(); x += 2) {
            const uint8_t y0 = p.DataY()[y * p.StrideY() + x];
            const uint8_t y1 = x + 1 < p.width() ? p.DataY()[y * p.StrideY() + x + 1] : y0;
            const uint8_t cb = p.DataU()[(y / 2) * p.StrideU() + x / 2];
            const uint8_t cr = p.DataV()[(y / 2) * p.StrideV() + x / 2];
            uchar* quad = line + 2 * x;
            if (uyvy) {
                quad[0] = cb, quad[1] = y0, quad[2] = cr, quad[3] = y1;
            } else {
                quad[0] = y0, quad[1] = cb, quad[2] = y1, quad[3] = cr;
            }
        }
    }
}

} // namespace

QByteArray layOutPicture(QVideoFrame::PixelFormat format, const webrtc::I420BufferInterface& p, int lumaStride,
                         int chromaStride, int planeGap, std::vector<PlaneLayout>* planes)
{
    const int w = p.width();
    const int h = p.height();
    const int ch = p.ChromaHeight();
    const int chromaOffset = lumaStride * h + planeGap;
    QByteArray bytes;
    switch (format) {
    case QVideoFrame::Format_YUV420P:
    case QVideoFrame::Format_YV12: {
        const int secondOffset = chromaOffset + chromaStride * ch + planeGap;
        bytes = QByteArray(secondOffset + chromaStride * ch, '\x55');
        auto* data = reinterpret_cast<uchar*>(bytes.data());
        const bool yv12 = format == QVideoFrame::Format_YV12;
        copyRows(data, lumaStride, p.DataY(), p.StrideY(), w, h);
        copyRows(data + chromaOffset, chromaStride, yv12 ? p.DataV() : p.DataU(), yv12 ? p.StrideV() : p.StrideU(),
                 p.ChromaWidth(), ch);
        copyRows(data + secondOffset, chromaStride, yv12 ? p.DataU() : p.DataV(), yv12 ? p.StrideU() : p.StrideV(),
                 p.ChromaWidth(), ch);
        if (planes)
            *planes = {{0, lumaStride}, {chromaOffset, chromaStride}, {secondOffset, chromaStride}};
        break;
    }
    case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21: {
        bytes = QByteArray(chromaOffset + chromaStride * ch, '\x55');
        auto* data = reinterpret_cast<uchar*>(bytes.data());
        copyRows(data, lumaStride, p.DataY(), p.StrideY(), w, h);
        interleaveChroma(data + chromaOffset, chromaStride, p, format == QVideoFrame::Format_NV21);
        if (planes)
            *planes = {{0, lumaStride}, {chromaOffset, chromaStride}};
        break;
    }
    default:
        bytes = QByteArray(lumaStride * h, '\x55');
        packYuv422(reinterpret_cast<uchar*>(bytes.data()), lumaStride, p, format == QVideoFrame::Format_UYVY);
        if (planes)
            *planes = {{0, lumaStride}};
        break;
    }
    return bytes;
}

QVideoFrame memoryFrame(QVideoFrame::PixelFormat format, const QByteArray& bytes, int width, int height,
                        int bytesPerLine)
{
    QVideoFrame frame(bytes.size(), QSize(width, height), bytesPerLine, format);
    frame.map(QAbstractVideoBuffer::ReadWrite);
    std::memcpy(frame.bits(), bytes.constData(), bytes.size());
    return frame;
}

PlanarTestBuffer::PlanarTestBuffer(QByteArray bytes, std::vector<PlaneLayout> planes)
    : QAbstractPlanarVideoBuffer(NoHandle), m_bytes(std::move(bytes)), m_planes(std::move(planes))
{
}

QAbstractVideoBuffer::MapMode PlanarTestBuffer::mapMode() const
{
    return m_mode;
}

int PlanarTestBuffer::map(MapMode mode, int* numBytes, int bytesPerLine[4], uchar* data[4])
{
    m_mode = mode;
    *numBytes = m_bytes.size();
    for (size_t i = 0; i < m_planes.size(); ++i) {
        bytesPerLine[i] = m_planes[i].stride;
        data[i] = reinterpret_cast<uchar*>(m_bytes.data()) + m_planes[i].offset;
    }
    return static_cast<int>(m_planes.size());
}

void PlanarTestBuffer::unmap()
{
    m_mode = NotMapped;
}

UnmappableBuffer::UnmappableBuffer()
    : QAbstractVideoBuffer(NoHandle)
{
}

QAbstractVideoBuffer::MapMode UnmappableBuffer::mapMode() const
{
    return NotMapped;
}

uchar* UnmappableBuffer::map(MapMode, int*, int*)
{
    return nullptr;
}

void UnmappableBuffer::unmap() {}

} // namespace zorva::test
