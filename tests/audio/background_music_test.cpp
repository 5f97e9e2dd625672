// Background music decoded from a WAV file is heard in the mixed microphone path.

#include <gtest/gtest.h>

#include <QAudioFormat>
#include <QCoreApplication>

#include <thread>

#include "audio/audio_input_mixer.h"
#include "audio/q_audio_file_mix_source.h"
#include "audio_test_util.h"
#include "mivo/audio_transport_interceptor.h"
#include "test_env.h"

using zorva::test::FakeVoiceTransport;

namespace {

constexpr int kRate = 48000;
// Ten milliseconds per channel, 48000 / 100 = 480 samples, the block length in which WebRTC moves
// audio.
constexpr size_t kFrames = kRate / 100;

// A 1.5 s sine of `hz` as 44.1 kHz mono WAV, so that the decoder converts rate and channels.
std::string makeWav(int hz)
{
    std::string path = zorva::test::makeTempDir("music") + "/tone.wav";
    std::string command = "sox -q -n -r 44100 -c 1 -b 16 " + path + " synth 1.5 sine " + std::to_string(hz) +
                          " vol 0.5";
    // A failed command is reported here but does not stop the test. The path is returned all the
    // same, and the checks after it then fail on a missing file.
    EXPECT_EQ(zorva::test::runCommand(command), 0);
    return path;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    return zorva::test::waitUntil(
        [&] {
            // main never enters Qt's event loop, so queued events are delivered only here, on the
            // test thread, before each look at the condition. A plain wait would leave them
            // undelivered until the timeout.
            QCoreApplication::processEvents();
            return done();
        },
        timeout);
}

// Runs the microphone path with the microphone disabled (silent blocks at 10 ms pace on a capture
// thread) until the whole file has been played; returns what reached the voice engine.
std::vector<int16_t> playThroughMicrophonePath(QAudioFileMixSource& music)
{
    AudioInputMixer mixer;
    mixer.setMicEnable(false);
    AudioTransportInterceptor interceptor;
    interceptor.setAudioInputMixer(&mixer);
    FakeVoiceTransport voice;
    interceptor.setNextTransport(&voice);
    EXPECT_TRUE(mixer.AddSource(&music));

    std::atomic<bool> running{true};
    std::thread captureThread([&] {
        std::vector<int16_t> silence(kFrames, 0);
        uint32_t level = 0;
        while (running.load()) {
            interceptor.RecordedDataIsAvailable(silence.data(), kFrames, 2, 1, kRate, 0, 0, 0, false, level);
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the device's pace
        }
    });
    // Both halves are needed: the buffer is also low before the first decoded data arrives, and
    // decoding can end while much of the file still waits to be played. A remainder below 960
    // samples is accepted instead of waiting for an empty buffer.
    EXPECT_TRUE(pumpUntil([&] { return music.decodingDone() && music.bufferedSamples() < 960; }));
    running.store(false);
    // The join comes before the source is removed and the mixer is detached, so no block is under
    // way when they go, and the recording returned below is complete.
    captureThread.join();
    mixer.RemoveSource(&music);
    interceptor.setAudioInputMixer(nullptr);
    return voice.captured();
}

TEST(BackgroundMusic, IsHeardInTheMicrophonePathWithTheMicrophoneDisabled)
{
    QAudioFileMixSource music(QString::fromStdString(makeWav(660)));
    auto heard = playThroughMicrophonePath(music);
    EXPECT_EQ(music.errorState(), QAudioFileMixSource::kNoError);
    std::vector<int16_t> loud;
    for (size_t i = 0; i + kFrames <= heard.size(); i += kFrames) {
        std::vector<int16_t> block(heard.begin() + i, heard.begin() + i + kFrames);
        // The file's tone peaks at half of full scale, about 16384, which is an rms near 11600
        // before the source's volume. The limit of 1000 therefore drops only silence and the
        // quietest edges.
        if (zorva::test::rms(block) > 1000)
            loud.insert(loud.end(), block.begin(), block.end());
    }
    // Most of the 1.5 s came through (ramps and the decoder's start aside), at its own pitch.
    EXPECT_GT(loud.size(), size_t(1.2 * kRate));
    // The loud blocks are joined end to end. At 660 Hz a block holds 6.6 periods, so a block lost
    // in the middle would shift the phase by 0.6 of a period and lower the share.
    EXPECT_GT(zorva::test::toneShare(loud, 1, kRate, 660), 0.8);
}

TEST(BackgroundMusic, VolumeIsClampedAndZeroIsSilence)
{
    QAudioFileMixSource music(QString::fromStdString(makeWav(660)));
    music.setVolume(150);
    EXPECT_EQ(music.volume(), 100);
    music.setVolume(-5);
    EXPECT_EQ(music.volume(), 0);
    auto heard = playThroughMicrophonePath(music);
    // rms answers 0 for an empty recording too, so more than a second of samples must have come
    // through before the silence below proves anything.
    ASSERT_GT(heard.size(), size_t(kRate));
    EXPECT_EQ(zorva::test::rms(heard), 0.0);
}

TEST(BackgroundMusic, AFileThatCannotBeDecodedLeavesTheSourceMuted)
{
    QAudioFileMixSource music(QStringLiteral("/nonexistent/music.mp3"));
    // decodingDone also turns true when decoding fails, so a caller must read errorState to tell a
    // finished file from a broken one.
    ASSERT_TRUE(pumpUntil([&] { return music.decodingDone(); }));
    EXPECT_EQ(music.errorState(), QAudioFileMixSource::kDecodeFailed);
    webrtc::AudioFrame frame;
    EXPECT_EQ(music.GetAudioFrameWithInfo(kRate, &frame), webrtc::AudioMixer::Source::AudioFrameInfo::kMuted);
}

TEST(BackgroundMusic, ABufferThatIsNotSigned16IsRefused)
{
    // The file does not exist, so no decoded audio can add to the count checked below. The only
    // buffer is the one handed to processBuffer by hand.
    QAudioFileMixSource music(QStringLiteral("/nonexistent/music.mp3"));
    QAudioFormat format;
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(48000);
    format.setChannelCount(1);
    format.setSampleSize(32);
    format.setSampleType(QAudioFormat::Float);
    format.setByteOrder(QAudioFormat::LittleEndian);
    // 480 frames of 4 bytes are a well-formed 10 ms block at the right rate, which leaves the
    // sample type and size as the reason for the refusal.
    QAudioBuffer buffer(QByteArray(480 * 4, 0), format);
    music.processBuffer(buffer);
    EXPECT_EQ(music.errorState(), QAudioFileMixSource::kUnsupportedFormat);
    EXPECT_EQ(music.bufferedSamples(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before the tests pump events, and it lives until
    // RUN_ALL_TESTS has returned.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
