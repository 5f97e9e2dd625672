/*
 * Paints numbered test pictures and delivers them at a steady rate. PatternPainter computes a
 * picture from its number alone, using tables the constructor fills and nothing changes later.
 * PatternPacer owns the thread that counts the numbers up and calls back for each. PatternSource
 * joins the two, wrapping each picture in a video frame for OnFrame() from its construction until
 * stop().
 */
#include "pattern_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include <api/video/video_frame.h>
#include <rtc_base/time_utils.h>

namespace zorva::test {

namespace {

// Scrolling speed of the moving picture, in pixels per picture.
constexpr int kScrollX = 3;
constexpr int kScrollY = 1;
// Amplitude of the moving picture's texture and noise around its luma.
constexpr double kTextureAmplitude = 40;
constexpr int kNoiseAmplitude = 2;

uint8_t clampLuma(double value)
{
    // 16 to 235 is the luma range of limited-range video; fractions are cut off.
    return static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
}

// The moving picture's noise is read from this many positions, a step further each picture.
constexpr int kNoisePositions = 4099;
// Shares no factor with kNoisePositions, so the start positions repeat only after 4099 pictures:
// picture 3 starts at 3093, picture 4 at 4124 - 4099 = 25.
constexpr int kNoiseStep = 1031;
// How far the XOR texture moves per picture.
constexpr int kXorStep = 29;
constexpr uint8_t kNeutralChroma = 128;

void fillChroma(webrtc::I420Buffer& picture, uint8_t u, uint8_t v)
{
    const int chromaHeight = (picture.height() + 1) / 2;
    // Fills whole strides, padding included; an odd height rounds up, so 5 rows of luma have 3 of
    // chroma.
    std::memset(picture.MutableDataU(), u, static_cast<size_t>(picture.StrideU()) * chromaHeight);
    std::memset(picture.MutableDataV(), v, static_cast<size_t>(picture.StrideV()) * chromaHeight);
}

} // namespace

// ---- PatternPainter

PatternPainter::PatternPainter(int width, int height, Pattern pattern)
    : m_width(width), m_height(height), m_pattern(pattern)
{
    // The other kinds are drawn without tables, so theirs stay empty.
    if (m_pattern.kind != Pattern::Kind::Moving)
        return;
    m_texture.resize(static_cast<size_t>(m_width) * m_height);
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            m_texture[static_cast<size_t>(y) * m_width + x] =
                clampLuma(m_pattern.luma + kTextureAmplitude * std::sin(x / 13.0 + 3 * std::sin(y / 37.0)) *
                                               std::cos(y / 19.0 + std::sin(x / 53.0)));
    // The fixed seed gives the same noise on each run, so pictures can be compared between runs.
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> noise(-kNoiseAmplitude, kNoiseAmplitude);
    // The extra kNoisePositions entries leave room for the highest start, 4098, plus a full
    // picture.
    m_noise.resize(static_cast<size_t>(m_width) * m_height + kNoisePositions);
    for (int8_t& n : m_noise)
        n = static_cast<int8_t>(noise(random));
}

rtc::scoped_refptr<webrtc::I420Buffer> PatternPainter::picture(int64_t n) const
{
    // A new buffer per call, so a receiver may hold on to earlier pictures. Numbers are expected
    // from 0 up, as the scroll offsets come from a remainder.
    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(m_width, m_height);
    switch (m_pattern.kind) {
    case Pattern::Kind::Flat:
        drawHalves(*picture, m_pattern.luma, m_pattern.luma);
        break;
    case Pattern::Kind::Halves:
        drawHalves(*picture, m_pattern.luma, m_pattern.rightLuma);
        break;
    case Pattern::Kind::Moving:
        drawMoving(*picture, n);
        break;
    case Pattern::Kind::XorScroll:
        drawXorScroll(*picture, n);
        break;
    }
    return picture;
}

void PatternPainter::drawHalves(webrtc::I420Buffer& picture, uint8_t left, uint8_t right) const
{
    for (int y = 0; y < m_height; ++y) {
        uint8_t* row = picture.MutableDataY() + static_cast<size_t>(y) * picture.StrideY();
        // With an odd width the right half gets the extra column: 5 becomes 2 and 3.
        std::memset(row, left, m_width / 2);
        std::memset(row + m_width / 2, right, m_width - m_width / 2);
    }
    fillChroma(picture, kNeutralChroma, kNeutralChroma);
}

void PatternPainter::drawMoving(webrtc::I420Buffer& picture, int64_t n) const
{
    // Wraps at the picture's edge: at width 640, picture 214 is shifted by 642 - 640 = 2.
    const int shiftX = static_cast<int>((n * kScrollX) % m_width);
    const int shiftY = static_cast<int>((n * kScrollY) % m_height);
    const int8_t* noise = m_noise.data() + (n * kNoiseStep) % kNoisePositions;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* row = m_texture.data() + static_cast<size_t>((y + shiftY) % m_height) * m_width;
        uint8_t* out = picture.MutableDataY() + static_cast<size_t>(y) * picture.StrideY();
        const int8_t* rowNoise = noise + static_cast<size_t>(y) * m_width;
        for (int x = 0; x < m_width; ++x) {
            int sx = x + shiftX;
            // Both parts are below the width, so one subtraction is enough: 638 + 3 = 641 becomes
            // column 1.
            if (sx >= m_width)
                sx -= m_width;
            // Texture of 16 to 235 plus noise of up to 2 either way gives 14 to 237.
            out[x] = static_cast<uint8_t>(std::clamp(row[sx] + rowNoise[x], 0, 255));
        }
    }
    // A slow colour drift over the whole picture.
    fillChroma(picture, static_cast<uint8_t>(128 + 20 * std::sin(n / 45.0)),
               static_cast<uint8_t>(128 + 20 * std::cos(n / 60.0)));
}

void PatternPainter::drawXorScroll(webrtc::I420Buffer& picture, int64_t n) const
{
    // The low eight bits of the moved column XOR the row: picture 1 at x 3, y 5 gives 32 ^ 5 = 37.
    // The sequence repeats after 256 pictures.
    for (int y = 0; y < m_height; ++y) {
        uint8_t* row = picture.MutableDataY() + static_cast<size_t>(y) * picture.StrideY();
        for (int x = 0; x < m_width; ++x)
            row[x] = static_cast<uint8_t>(((x + n * kXorStep) ^ y) & 0xff);
    }
    fillChroma(picture, kNeutralChroma, kNeutralChroma);
}

// ---- PatternPacer

PatternPacer::~PatternPacer()
{
    stop();
}

void PatternPacer::start(int fps, std::function<void(int64_t)> picture)
{
    // The exchange makes a second start without a stop do nothing; the first callback and rate
    // stay.
    if (m_running.exchange(true))
        return;
    m_thread = std::thread([this, fps, picture = std::move(picture)] {
        // 30 fps gives 33333 microseconds; fps must be above zero.
        const auto period = std::chrono::microseconds(1000000 / fps);
        auto next = std::chrono::steady_clock::now();
        for (int64_t n = 0; m_running.load(); ++n) {
            picture(n);
            // The deadline advances from the previous one, not from now, so the callback's own
            // time does not slow the rate. After a slow callback the next pictures follow without
            // a pause until it has caught up.
            next += period;
            // Paces the pictures; nothing waits on this.
            std::this_thread::sleep_until(next);
        }
    });
}

void PatternPacer::stop()
{
    // The flag is looked at once per picture, so the join can take the rest of a period. Calling
    // this from the picture callback would make the thread join itself.
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
}

// ---- PatternSource

PatternSource::PatternSource(int width, int height, Pattern pattern, int fps)
    : m_painter(width, height, pattern)
{
    // The first picture may be delivered before the constructor returns. The time stamp is the
    // moment of delivery, not one computed from n.
    m_pacer.start(fps, [this](int64_t n) {
        OnFrame(webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(m_painter.picture(n))
                    .set_timestamp_us(rtc::TimeMicros())
                    .set_rotation(webrtc::kVideoRotation_0)
                    .build());
    });
}

PatternSource::~PatternSource()
{
    // The pacer's callback uses this object, so its thread has to end before the members and the
    // base go.
    stop();
}

void PatternSource::stop()
{
    m_pacer.stop();
}

} // namespace zorva::test
