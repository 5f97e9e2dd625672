/*
 * Turns one mapped camera frame into a freshly allocated I420 picture, or gives up with a null
 * pointer and a log line. The frame passes through three switches on its pixel format: one admits
 * it, one locates its planes, one calls the matching libyuv conversion. Plane pointers and strides
 * coming from Qt are corrected where an odd size makes them inexact, then checked against the
 * mapped byte range before libyuv reads through them. JPEG skips the plane step, since compressed
 * data has no rows. The three switches must agree on the set of formats.
 */
#include "core/camera_frame_converter.h"

#include <QDebug>

#include <cstdint>
#include <optional>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "mediasoupclient/Logger.hpp"

// The mediasoupclient log macros put this name in front of each message, so it has to be defined
// before MSC_WARN is used below.
#define MSC_CLASS "camera_frame_converter"

namespace zorva {
namespace {

// A borrowed view of picture rows inside the frame's mapping. It owns nothing and is valid only
// while the frame stays mapped.
struct Plane {
    const uint8_t* data = nullptr;
    int stride = 0;
};

// Planes stay in memory order here; which one holds Cb and which Cr is settled later, in
// convertPlanar and convertSemiPlanar. Planes a format does not have keep a null pointer and
// stride 0.
struct SourcePlanes {
    Plane first;  // luma, or the whole picture for packed formats
    Plane second; // Cb (Cr for YV12), or the interleaved chroma of NV12 and NV21
    Plane third;  // Cr (Cb for YV12)
};

// True when rows of rowBytes bytes, stride apart, lie inside the frame's mapped bytes.
bool planeFits(const QVideoFrame& frame, const Plane& plane, int rowBytes, int rows)
{
    // Comparing the stride with a positive rowBytes also turns away zero and negative strides, so
    // the unsigned arithmetic below never sees one.
    if (!plane.data || plane.stride < rowBytes || rowBytes <= 0 || rows <= 0)
        return false;
    // The bounds are compared as integers because ordering pointers that may not belong to the
    // same buffer has no defined result.
    const auto begin = reinterpret_cast<uintptr_t>(frame.bits());
    const auto end = begin + static_cast<uintptr_t>(frame.mappedBytes());
    const auto first = reinterpret_cast<uintptr_t>(plane.data);
    // The last row counts only its picture bytes, as a buffer may end without padding after it.
    // With stride 640, rowBytes 638 and 480 rows the plane spans 640 * 479 + 638 = 307198 bytes,
    // not 307200.
    const auto last = first + static_cast<uintptr_t>(plane.stride) * static_cast<uintptr_t>(rows - 1) +
                      static_cast<uintptr_t>(rowBytes);
    return first >= begin && last <= end;
}

Plane framePlane(const QVideoFrame& frame, int index)
{
    return Plane{frame.bits(index), frame.bytesPerLine(index)};
}

// Offset of the plane that follows the luma plane in Qt's own layout of a single memory buffer.
bool followsLumaDirectly(const Plane& luma, const Plane& next, int height)
{
    // The product is widened to ptrdiff_t before it is added to the pointer. Planes placed
    // elsewhere fail this test, and the callers then keep the strides the frame reports.
    return next.data == luma.data + static_cast<ptrdiff_t>(luma.stride) * height;
}

// The three planes of YUV420P or YV12. Qt lays out a single memory buffer as if the height were
// even; for odd heights the chroma stride is derived again from the bytes that follow the luma.
std::optional<SourcePlanes> threePlanes(const QVideoFrame& frame, int width, int height)
{
    if (frame.planeCount() != 3)
        return std::nullopt;
    // Chroma is halved in both directions and rounded up, so the last odd column or row still has
    // its own chroma sample: 5x5 luma goes with 3x3 chroma.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    SourcePlanes planes{framePlane(frame, 0), framePlane(frame, 1), framePlane(frame, 2)};
    if ((height & 1) && followsLumaDirectly(planes.first, planes.second, height)) {
        // What follows the luma is two chroma planes of equal size. For a 5x5 picture with luma
        // stride 8 and 64 mapped bytes, 64 - 40 = 24 bytes remain, the stride becomes 24 / (2 * 3)
        // = 4, and the third plane starts 12 bytes after the second. If too few bytes are mapped
        // the stride comes out too small and planeFits refuses the plane.
        const int chromaBytes = frame.mappedBytes() - planes.first.stride * height;
        planes.second.stride = chromaBytes / (2 * chromaHeight);
        planes.third.stride = planes.second.stride;
        planes.third.data = planes.second.data + static_cast<ptrdiff_t>(planes.second.stride) * chromaHeight;
    }
    if (!planeFits(frame, planes.first, width, height) ||
        !planeFits(frame, planes.second, chromaWidth, chromaHeight) ||
        !planeFits(frame, planes.third, chromaWidth, chromaHeight))
        return std::nullopt;
    return planes;
}

// The luma and interleaved chroma planes of NV12 or NV21. Qt gives the chroma plane the luma's
// stride, which is one byte short for a packed buffer of odd width: derive it from the bytes left.
std::optional<SourcePlanes> twoPlanes(const QVideoFrame& frame, int width, int height)
{
    if (frame.planeCount() != 2)
        return std::nullopt;
    // Each chroma sample pair takes two bytes, so a row of width 5 needs 2 * 3 = 6 bytes, one more
    // than its luma row.
    const int chromaRowBytes = 2 * ((width + 1) / 2);
    const int chromaHeight = (height + 1) / 2;
    SourcePlanes planes{framePlane(frame, 0), framePlane(frame, 1), Plane{}};
    // A stride that is already wide enough is kept. For a packed 5x4 picture of 32 bytes the
    // reported stride 5 is too short, and (32 - 20) / 2 gives the real 6.
    if (planes.second.stride < chromaRowBytes && followsLumaDirectly(planes.first, planes.second, height))
        planes.second.stride = (frame.mappedBytes() - planes.first.stride * height) / chromaHeight;
    if (!planeFits(frame, planes.first, width, height) ||
        !planeFits(frame, planes.second, chromaRowBytes, chromaHeight))
        return std::nullopt;
    return planes;
}

std::optional<SourcePlanes> packedPlane(const QVideoFrame& frame, int width, int height)
{
    const Plane plane{frame.bits(), frame.bytesPerLine()};
    // Four bytes carry two pixels, and an odd width still occupies a whole group: width 5 needs 12
    // bytes per row.
    if (!planeFits(frame, plane, 4 * ((width + 1) / 2), height))
        return std::nullopt;
    return SourcePlanes{plane, Plane{}, Plane{}};
}

// YV12 differs from YUV420P only in the order of its chroma planes, so exchanging the two views is
// enough and no sample is rearranged. As with the other converters, the result is libyuv's: 0 on
// success.
int convertPlanar(const SourcePlanes& p, bool chromaSwapped, webrtc::I420Buffer& out)
{
    const Plane& cb = chromaSwapped ? p.third : p.second;
    const Plane& cr = chromaSwapped ? p.second : p.third;
    return libyuv::I420Copy(p.first.data, p.first.stride, cb.data, cb.stride, cr.data, cr.stride,
                            out.MutableDataY(), out.StrideY(), out.MutableDataU(), out.StrideU(),
                            out.MutableDataV(), out.StrideV(), out.width(), out.height());
}

// Both libyuv functions share one signature, which lets the byte order of the chroma pairs decide
// the function alone.
int convertSemiPlanar(const SourcePlanes& p, bool crFirst, webrtc::I420Buffer& out)
{
    const auto convert = crFirst ? libyuv::NV21ToI420 : libyuv::NV12ToI420;
    return convert(p.first.data, p.first.stride, p.second.data, p.second.stride, out.MutableDataY(),
                   out.StrideY(), out.MutableDataU(), out.StrideU(), out.MutableDataV(), out.StrideV(),
                   out.width(), out.height());
}

// YUY2 is libyuv's name for the layout Qt calls YUYV. Any format other than UYVY is read as YUYV,
// so the caller must pass only these two.
int convertPacked(const SourcePlanes& p, QVideoFrame::PixelFormat format, webrtc::I420Buffer& out)
{
    const auto convert = format == QVideoFrame::Format_UYVY ? libyuv::UYVYToI420 : libyuv::YUY2ToI420;
    return convert(p.first.data, p.first.stride, out.MutableDataY(), out.StrideY(), out.MutableDataU(),
                   out.StrideU(), out.MutableDataV(), out.StrideV(), out.width(), out.height());
}

int convertJpeg(const QVideoFrame& frame, webrtc::I420Buffer& out)
{
    // libyuv checks that the picture has the frame's size and answers non-zero for any failure.
    return libyuv::MJPGToI420(frame.bits(), static_cast<size_t>(frame.mappedBytes()), out.MutableDataY(),
                              out.StrideY(), out.MutableDataU(), out.StrideU(), out.MutableDataV(),
                              out.StrideV(), out.width(), out.height(), out.width(), out.height());
}

// The gate for the two switches below, whose default branches take whatever remains to be JPEG. A
// format added here alone would therefore reach the JPEG decoder; it needs a case in sourcePlanes
// and convertInto as well.
bool isHandledFormat(QVideoFrame::PixelFormat format)
{
    switch (format) {
    case QVideoFrame::Format_YUV420P:
    case QVideoFrame::Format_YV12:
    case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21:
    case QVideoFrame::Format_UYVY:
    case QVideoFrame::Format_YUYV:
    case QVideoFrame::Format_Jpeg:
        return true;
    default:
        return false;
    }
}

std::optional<SourcePlanes> sourcePlanes(const QVideoFrame& frame, int width, int height)
{
    switch (frame.pixelFormat()) {
    case QVideoFrame::Format_YUV420P:
    case QVideoFrame::Format_YV12:
        return threePlanes(frame, width, height);
    case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21:
        return twoPlanes(frame, width, height);
    case QVideoFrame::Format_UYVY:
    case QVideoFrame::Format_YUYV:
        return packedPlane(frame, width, height);
    default:
        // An engaged optional with empty planes, meaning there is nothing to check. Returning
        // nullopt here would make the caller drop every JPEG frame.
        return SourcePlanes{};
    }
}

int convertInto(const QVideoFrame& frame, const SourcePlanes& planes, webrtc::I420Buffer& out)
{
    switch (frame.pixelFormat()) {
    case QVideoFrame::Format_YUV420P:
        return convertPlanar(planes, false, out);
    case QVideoFrame::Format_YV12:
        return convertPlanar(planes, true, out);
    case QVideoFrame::Format_NV12:
        return convertSemiPlanar(planes, false, out);
    case QVideoFrame::Format_NV21:
        return convertSemiPlanar(planes, true, out);
    case QVideoFrame::Format_UYVY:
    case QVideoFrame::Format_YUYV:
        return convertPacked(planes, frame.pixelFormat(), out);
    default:
        return convertJpeg(frame, out);
    }
}

} // namespace

rtc::scoped_refptr<webrtc::I420Buffer> convertCameraFrame(const QVideoFrame& frame)
{
    if (!isHandledFormat(frame.pixelFormat())) {
        qDebug() << "Unsupported video frame format" << frame.pixelFormat();
        return nullptr;
    }
    const int width = frame.width();
    const int height = frame.height();
    // Sizes have to be positive before the plane helpers run, because they divide by the chroma
    // height.
    if (width <= 0 || height <= 0 || !frame.bits() || frame.mappedBytes() <= 0) {
        MSC_WARN("camera frame of %dx%d without picture data dropped", width, height);
        return nullptr;
    }
    const std::optional<SourcePlanes> planes = sourcePlanes(frame, width, height);
    if (!planes) {
        MSC_WARN("camera frame of %dx%d whose planes do not fit in its %d bytes dropped", width, height,
                 frame.mappedBytes());
        return nullptr;
    }
    // The picture takes the frame's exact size, and the converters read their width and height
    // from it. That keeps the copied area equal to the one planeFits checked.
    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(width, height);
    if (convertInto(frame, *planes, *picture) != 0) {
        MSC_WARN("camera frame of %dx%d (format %d) did not convert, dropped", width, height,
                 static_cast<int>(frame.pixelFormat()));
        // The reference is released on return, so a picture that may be only partly written never
        // reaches the caller.
        return nullptr;
    }
    return picture;
}

} // namespace zorva
