#pragma once

// Media for the two-session tests: the process's factory on a synthetic audio device, the video
// pattern sources (pattern_source.h), and probes that watch what a received track delivers.
//
// Thread affinity: the source runs a thread of its own; the probes are fed on WebRTC's decoding
// threads and read from the test thread.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <api/media_stream_interface.h>
#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <media/base/adapted_video_track_source.h>

#include "pattern_source.h"

namespace zorva::test {

// Builds the SDK's factory on WebRTC's test audio device (pulsed noise in, playout discarded),
// once per process, before the SDK starts.
void useTestAudioDevice();

rtc::scoped_refptr<webrtc::AudioTrackInterface> makeAudioTrack(const std::string& id);
rtc::scoped_refptr<webrtc::VideoTrackInterface> makeVideoTrack(const std::string& id,
                                                               webrtc::VideoTrackSourceInterface* source);

class FrameProbe : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    void OnFrame(const webrtc::VideoFrame& frame) override;
    int64_t count() const { return m_count; }
    double lastLuma() const;
    int lastWidth() const { return m_width; }
    std::chrono::steady_clock::time_point firstFrameAt() const;

private:
    mutable std::mutex m_mutex;
    std::atomic<int64_t> m_count{0};
    std::atomic<int> m_width{0};
    double m_luma{0};
    std::chrono::steady_clock::time_point m_first;
};

// A frame probe fed by a video track for as long as it lives: an assertion that ends the test early
// cannot leave the track feeding a destroyed probe.
class AttachedFrameProbe : public FrameProbe {
public:
    explicit AttachedFrameProbe(webrtc::VideoTrackInterface* track) : m_track(track)
    {
        m_track->AddOrUpdateSink(this, rtc::VideoSinkWants());
    }
    ~AttachedFrameProbe() override { m_track->RemoveSink(this); }
    AttachedFrameProbe(const AttachedFrameProbe&) = delete;
    AttachedFrameProbe& operator=(const AttachedFrameProbe&) = delete;

private:
    webrtc::VideoTrackInterface* m_track;
};

class AudioProbe : public webrtc::AudioTrackSinkInterface {
public:
    void OnData(const void* audio, int bitsPerSample, int sampleRate, size_t channels,
                size_t frames) override;
    int64_t loudSamples() const { return m_loud; }

private:
    std::atomic<int64_t> m_loud{0};
};

} // namespace zorva::test
