#pragma once

// Synthetic video for the tests and benchmarks: the pictures of a known pattern, drawn as I420 and
// paced at a frame rate from a thread of their own, as a WebRTC video track source
// (PatternSource) or as the frames a camera hands to the SDK (pattern_camera.h).
//
// Thread affinity: a pattern's pictures are drawn on the pacing thread; start and stop on the
// thread that owns the source.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <api/scoped_refptr.h>
#include <api/video/i420_buffer.h>
#include <media/base/adapted_video_track_source.h>

namespace zorva::test {

// What the pictures show. Chroma is neutral (128) except for the moving pattern.
struct Pattern {
    enum class Kind {
        Flat,      // one luma
        Halves,    // the left half one luma, the right half another
        Moving,    // a texture around the luma that scrolls and carries a little sensor-like
                   // noise, so that an encoder works as hard as on a camera's picture
        XorScroll, // luma (x + 29 n) xor y for picture n: every picture differs
    };

    static Pattern flat(uint8_t luma) { return {Kind::Flat, luma, luma}; }
    static Pattern halves(uint8_t left, uint8_t right) { return {Kind::Halves, left, right}; }
    static Pattern moving(uint8_t luma) { return {Kind::Moving, luma, luma}; }
    static Pattern xorScroll() { return {Kind::XorScroll, 0, 0}; }

    Kind kind;
    uint8_t luma;      // the flat, moving or left luma
    uint8_t rightLuma; // the right half's luma
};

// Draws picture n of a pattern at one size.
class PatternPainter {
public:
    PatternPainter(int width, int height, Pattern pattern);
    rtc::scoped_refptr<webrtc::I420Buffer> picture(int64_t n) const;

private:
    void drawHalves(webrtc::I420Buffer& picture, uint8_t left, uint8_t right) const;
    void drawMoving(webrtc::I420Buffer& picture, int64_t n) const;
    void drawXorScroll(webrtc::I420Buffer& picture, int64_t n) const;

    int m_width, m_height;
    Pattern m_pattern;
    std::vector<uint8_t> m_texture; // m_width x m_height, wrapped around while scrolling
    std::vector<int8_t> m_noise;    // more than a picture's worth, read from a moving offset
};

// Calls the function with 0, 1, 2 ... at the frame rate, from a thread of its own, from start to
// stop (or destruction).
class PatternPacer {
public:
    ~PatternPacer();
    void start(int fps, std::function<void(int64_t)> picture);
    void stop();
    bool running() const { return m_running.load(); }

private:
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// A WebRTC video track source that delivers the pattern's pictures from construction until stop.
class PatternSource : public rtc::AdaptedVideoTrackSource {
public:
    PatternSource(int width, int height, Pattern pattern, int fps = 30);
    ~PatternSource() override;
    void stop();

    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return false; }
    absl::optional<bool> needs_denoising() const override { return false; }

private:
    const PatternPainter m_painter;
    PatternPacer m_pacer;
};

} // namespace zorva::test
