#pragma once

// The recorder's settings, in one place: encoder set-up, audio format, cover and pacing.
//
// Thread affinity: constants and pure functions.

#include <QSize>

#include <cstddef>
#include <cstdint>

namespace zorva::record {

// VP8: start, minimum and maximum bitrate in kilobits per second. The encoder's own arithmetic
// counts bits per second in 32 bits, so the value must stay well below 4 Gbit/s.
constexpr unsigned kVideoBitrateKbps = 5000;
// The cores the encoder is told it has. libvpx's threads wait for each other by spinning, and on a
// busy machine a spinning thread keeps the core its partner needs: a 1920x1080 recording beside
// busy loops on 14 of 15 cores kept 2.5 frames a second with the three threads 8 cores give, 17
// with one thread. One thread encodes 1920x1080 screen content at 30 fps in about half a core, so
// pictures up to that size get one; larger ones get more.
constexpr int kSingleThreadMaxPixels = 1920 * 1080;
constexpr int kEncoderCores = 8;
constexpr size_t kMaxPayloadSize = 100000;
// The encoder takes sides as 16-bit values; sides are multiples of 4.
constexpr int kMaxSide = 65532;
constexpr int kSideMultiple = 4;
// At this frame rate and above the pictures are encoded on the GUI thread.
constexpr int kGuiEncodeMinFps = 31;
constexpr int kMinFps = 1;

// Opus, whose only configuration here is 48 kHz stereo, in 10 ms blocks.
constexpr int kAudioSampleRate = 48000;
constexpr int kAudioChannels = 2;
constexpr int kAudioBlockMs = 10;
constexpr int kOpusPayloadType = 17;
// The audio track follows the clock the pictures are timed by: audio that falls this far behind
// it (a paused microphone, playout that stopped) is made up with silence up to the clock, and a
// block this far ahead of it is dropped.
constexpr int64_t kAudioMaxLagMs = 100;
constexpr int64_t kAudioMaxLeadMs = 50;
// The recorder's own mixer mixes at most this many sources.
constexpr int kMixerMaxSources = 4;

// The cover stands in for the pictures of the first second.
constexpr int64_t kCoverDurationMs = 1000;
// The cover text's offset from the drawn image, when the configuration gives 0.
constexpr int kDefaultTextOffset = 44;

// The size that is recorded: each side cut down to a multiple of 4, within 4 and kMaxSide.
QSize recordedSize(int width, int height);
int recordedFps(int fps);
// The cores given to the encoder for pictures of this size.
int encoderCores(QSize size);

} // namespace zorva::record
