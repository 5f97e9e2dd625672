// The recording's VP8 encoder: configured so that libvpx never drops a picture (no frame-drop
// threshold, and the screen content mode that does not drop on overshoot), one encoded image for
// every picture across scene cuts, and the configuration it gave libvpx handed out.

#include "core/record_video_encoder.h"

#include "vpx/vp8cx.h"

#include <gtest/gtest.h>

#include <random>

using namespace zorva::record;

namespace {

class CountingCallback : public webrtc::EncodedImageCallback {
public:
    Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override
    {
        ++images;
        if (image.size() == 0)
            ++empty;
        return Result(Result::OK);
    }
    int images{0};
    int empty{0};
};

// Flat grey, or noise in every plane: from one to the other the encoder overshoots its budget.
rtc::scoped_refptr<webrtc::I420Buffer> picture(int width, int height, bool noisy, std::mt19937& random)
{
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
    webrtc::I420Buffer::SetBlack(buffer.get());
    if (noisy) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < buffer->StrideY() * height; ++i)
            buffer->MutableDataY()[i] = static_cast<uint8_t>(byte(random));
        for (int i = 0; i < buffer->StrideU() * buffer->ChromaHeight(); ++i) {
            buffer->MutableDataU()[i] = static_cast<uint8_t>(byte(random));
            buffer->MutableDataV()[i] = static_cast<uint8_t>(byte(random));
        }
    }
    return buffer;
}

TEST(RecordVideoEncoder, EveryPictureGivesAnEncodedImage)
{
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    constexpr int kPictures = 90;
    CountingCallback callback;
    RecordVideoEncoder encoder(QSize(kWidth, kHeight), 30, &callback);
    ASSERT_TRUE(encoder.ready());
    EXPECT_EQ(encoder.config()->g_w, static_cast<unsigned>(kWidth));
    EXPECT_EQ(encoder.config()->g_h, static_cast<unsigned>(kHeight));
    EXPECT_EQ(encoder.config()->g_timebase.num, 1);
    EXPECT_EQ(encoder.config()->g_timebase.den, 90000);
    EXPECT_EQ(encoder.config()->rc_dropframe_thresh, 0u);
    const auto controls = encoder.controls();
    ASSERT_TRUE(controls.count(VP8E_SET_SCREEN_CONTENT_MODE));
    EXPECT_EQ(controls.at(VP8E_SET_SCREEN_CONTENT_MODE), 1) << "screen content, without dropping on overshoot";

    std::mt19937 random(7);
    for (int n = 0; n < kPictures; ++n) {
        // A still picture, long enough for the quantiser to settle low, cut by a few noisy ones.
        const bool noisy = n % 15 >= 12;
        ASSERT_EQ(encoder.encode(picture(kWidth, kHeight, noisy, random), 1000 + n * 33), 0) << "picture " << n;
    }
    EXPECT_EQ(callback.images, kPictures);
    EXPECT_EQ(callback.empty, 0);
    EXPECT_EQ(encoder.pictures(), kPictures);
}

} // namespace
