#pragma once

// Camera frames made from a reference I420 picture, laid out in one of the camera formats, as Qt
// Multimedia hands them over. Thread affinity: plain functions.

#include <QAbstractPlanarVideoBuffer>
#include <QByteArray>
#include <QVideoFrame>

#include <vector>

#include "api/video/i420_buffer.h"

namespace zorva::test {

struct PlaneLayout {
    int offset;
    int stride;
};

// The bytes of the reference picture in the format: luma (or packed) lines lumaStride apart, chroma
// lines chromaStride apart; the planes of a planar format follow each other after planeGap bytes.
QByteArray layOutPicture(QVideoFrame::PixelFormat format, const webrtc::I420BufferInterface& picture, int lumaStride,
                         int chromaStride, int planeGap = 0, std::vector<PlaneLayout>* planes = nullptr);

// A frame over Qt's own memory buffer (Qt derives the planes from the bytes per line), mapped.
QVideoFrame memoryFrame(QVideoFrame::PixelFormat format, const QByteArray& bytes, int width, int height,
                        int bytesPerLine);

// A buffer that reports its planes itself, as GStreamer's buffers do.
class PlanarTestBuffer : public QAbstractPlanarVideoBuffer {
public:
    PlanarTestBuffer(QByteArray bytes, std::vector<PlaneLayout> planes);
    MapMode mapMode() const override;
    int map(MapMode mode, int* numBytes, int bytesPerLine[4], uchar* data[4]) override;
    void unmap() override;

private:
    QByteArray m_bytes;
    std::vector<PlaneLayout> m_planes;
    MapMode m_mode = NotMapped;
};

// A buffer whose mapping always fails.
class UnmappableBuffer : public QAbstractVideoBuffer {
public:
    UnmappableBuffer();
    MapMode mapMode() const override;
    uchar* map(MapMode mode, int* numBytes, int* bytesPerLine) override;
    void unmap() override;
};

} // namespace zorva::test
