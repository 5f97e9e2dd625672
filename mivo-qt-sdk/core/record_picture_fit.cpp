/*
 * Brings a picture to an exact size in up to two steps: one that is too large is first scaled
 * down, then the result is copied into the middle of a new black picture. Sizes and offsets are
 * kept even throughout, because each chroma sample covers two luma columns and two rows.
 */
#include "core/record_picture_fit.h"

#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

#include <algorithm>

namespace zorva::record {

namespace {

// The luma and chroma of the black the capture's letterbox gives (RGB 0, 0, 0 in video range).
constexpr int kBlackLuma = 16;
constexpr int kBlackChroma = 128;

rtc::scoped_refptr<webrtc::I420Buffer> blackPicture(int width, int height)
{
    // Create() does not initialise the pixels, so the fill has to cover the whole picture before
    // anything is copied in.
    rtc::scoped_refptr<webrtc::I420Buffer> black = webrtc::I420Buffer::Create(width, height);
    libyuv::I420Rect(black->MutableDataY(), black->StrideY(), black->MutableDataU(), black->StrideU(),
                     black->MutableDataV(), black->StrideV(), 0, 0, width, height, kBlackLuma, kBlackChroma,
                     kBlackChroma);
    return black;
}

// Scales down to fit, both sides even so that the chroma planes line up.
rtc::scoped_refptr<webrtc::I420Buffer> scaledToFit(const rtc::scoped_refptr<webrtc::I420Buffer>& picture, int width,
                                                   int height)
{
    // The smaller ratio wins, so that both sides fit: 1600x1204 into 800x800 gives factor 0.5 and
    // 800x602.
    const double factor = std::min(static_cast<double>(width) / picture->width(),
                                   static_cast<double>(height) / picture->height());
    // A very thin picture could round down to 0, which is no valid size; 2 is the smallest even
    // side.
    const int fittedWidth = std::max(2, static_cast<int>(picture->width() * factor) & ~1);
    const int fittedHeight = std::max(2, static_cast<int>(picture->height() * factor) & ~1);
    rtc::scoped_refptr<webrtc::I420Buffer> scaled = webrtc::I420Buffer::Create(fittedWidth, fittedHeight);
    scaled->ScaleFrom(*picture);
    return scaled;
}

} // namespace

rtc::scoped_refptr<webrtc::I420Buffer> fitPicture(const rtc::scoped_refptr<webrtc::I420Buffer>& picture, int width,
                                                  int height)
{
    if (!picture || (picture->width() == width && picture->height() == height))
        return picture;
    rtc::scoped_refptr<webrtc::I420Buffer> source = picture;
    // One side too large is enough to scale, and both sides then shrink by the same factor.
    if (source->width() > width || source->height() > height)
        source = scaledToFit(source, width, height);
    rtc::scoped_refptr<webrtc::I420Buffer> framed = blackPicture(width, height);
    // For 800x602 in 800x800, y is 99 cut to 98, so the chroma starts exactly at row 49.
    const int x = ((width - source->width()) / 2) & ~1;
    const int y = ((height - source->height()) / 2) & ~1;
    libyuv::I420Copy(source->DataY(), source->StrideY(), source->DataU(), source->StrideU(), source->DataV(),
                     source->StrideV(), framed->MutableDataY() + y * framed->StrideY() + x, framed->StrideY(),
                     framed->MutableDataU() + (y / 2) * framed->StrideU() + x / 2, framed->StrideU(),
                     framed->MutableDataV() + (y / 2) * framed->StrideV() + x / 2, framed->StrideV(),
                     source->width(), source->height());
    return framed;
}

} // namespace zorva::record
