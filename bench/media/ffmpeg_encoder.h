#pragma once

// ffmpeg encoding raw I420 pictures with libvpx's VP8 in real-time mode, fed through a pipe, as the
// yardstick for the engine's own VP8 encoder: it is set up like the engine's encoder for a
// 1280x720 camera (real-time deadline, speed 6, two threads, no lag, error resilient, constant
// bit rate, quantiser 2 to 56).
//
// Thread affinity: one thread at a time (the pictures may come from a source's own thread).

#include <string>

#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

namespace zorva::bench {

class FfmpegVp8Encoder : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    FfmpegVp8Encoder(int width, int height, int framesPerSecond, int bitsPerSecond);
    ~FfmpegVp8Encoder() override;
    FfmpegVp8Encoder(const FfmpegVp8Encoder&) = delete;
    FfmpegVp8Encoder& operator=(const FfmpegVp8Encoder&) = delete;

    bool started() const { return m_pid > 0; }
    // Writes the picture to ffmpeg (pictures of another size are skipped).
    void OnFrame(const webrtc::VideoFrame& frame) override;
    // Ends the input, waits for ffmpeg and answers the CPU seconds it used (user and system), or a
    // negative value when it failed. frames() tells how many pictures it was given.
    double finish();
    long frames() const { return m_frames; }

private:
    int m_width, m_height;
    int m_pid{-1};
    int m_input{-1};
    long m_frames{0};
};

} // namespace zorva::bench
