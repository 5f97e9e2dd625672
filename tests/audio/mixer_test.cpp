// The input mixer on WebRTC's real mixer, the mix-source taps with their resampling, and the ring.

#include <gtest/gtest.h>

#include <numeric>

#include "audio/audio_input_mixer.h"
#include "audio/circular_buffer.h"
#include "audio/q_audio_track_mix_source.h"
#include "audio_test_util.h"
#include "mivo/audio_transport_interceptor.h"
#include "test_env.h"

using zorva::test::RecordingSink;
using zorva::test::toneShare;

namespace {

constexpr int kRate = 48000;
// 480 samples per channel, the 10 ms that a mixer handles at a time.
constexpr size_t kFrames = kRate / 100;

// A mixer source that plays a tone at whatever rate it is asked for.
class ToneSource : public webrtc::AudioMixer::Source {
public:
    // Sources that are mixed together get different numbers here: the default 7, then 8 and 9.
    explicit ToneSource(double hz, int ssrc = 7) : m_hz(hz), m_ssrc(ssrc) {}
    AudioFrameInfo GetAudioFrameWithInfo(int rate, webrtc::AudioFrame* frame) override
    {
        std::vector<int16_t> samples(rate / 100);
        // The phase is a member, so the tone runs on without a break from one frame to the next as
        // long as the rate asked for stays the same.
        zorva::test::fillTone(samples.data(), samples.size(), 1, rate, m_hz, 5000, &m_phase);
        // UpdateFrame copies the samples into the frame, so the local vector may go when the
        // function returns.
        frame->UpdateFrame(0, samples.data(), samples.size(), rate, webrtc::AudioFrame::kNormalSpeech,
                           webrtc::AudioFrame::kVadActive, 1);
        return AudioFrameInfo::kNormal;
    }
    int Ssrc() const override { return m_ssrc; }
    int PreferredSampleRate() const override { return kRate; }

private:
    double m_hz;
    int m_ssrc;
    size_t m_phase{0};
};

// Captures `blocks` microphone blocks of a 440 Hz tone; returns the mixed output of all of them.
std::vector<int16_t> captureBlocks(AudioInputMixer& mixer, int blocks, size_t channels)
{
    std::vector<int16_t> out;
    std::vector<int16_t> block(kFrames * channels);
    // The phase runs on across the blocks of one call but starts at 0 again with the next call, so
    // the tone jumps between calls.
    size_t phase = 0;
    for (int i = 0; i < blocks; ++i) {
        zorva::test::fillTone(block.data(), kFrames, channels, kRate, 440, 5000, &phase);
        webrtc::AudioFrame mixed;
        uint32_t level = 0;
        // The third argument is the size in bytes of one frame over its channels, 2 for mono and 4
        // for stereo.
        EXPECT_EQ(mixer.RecordedDataIsAvailable(block.data(), kFrames, 2 * channels, channels, kRate, 0,
                                                0, 0, false, level, &mixed),
                  0);
        // The mixed frame must have the form of the microphone block, whatever rates and channels
        // the other sources have.
        EXPECT_EQ(mixed.samples_per_channel(), kFrames);
        EXPECT_EQ(mixed.num_channels(), channels);
        EXPECT_EQ(mixed.sample_rate_hz(), kRate);
        out.insert(out.end(), mixed.data(), mixed.data() + kFrames * channels);
    }
    return out;
}

TEST(AudioInputMixer, StartsWithTheMicrophoneOnlyAndDisabled)
{
    AudioInputMixer mixer;
    // The one source is the mixer itself, which delivers the microphone. That is why adding it
    // again is refused in a later test.
    EXPECT_EQ(mixer.getSourceNum(), 1);
    // Channel count and rate stay at 0 until the first block is captured, so a reader must be
    // ready for 0.
    EXPECT_EQ(mixer.getChannelNum(), 0);
    EXPECT_FALSE(mixer.micEnable());
    EXPECT_EQ(mixer.PreferredSampleRate(), 0);
}

// The expected result for one combination. With the microphone off and no other source the sinks
// are not called, although the caller still gets a silent frame.
struct MixCase {
    const char* name;
    bool micOn;
    bool musicAdded;
    bool sinksCalled;
    bool micHeard;
    bool musicHeard;
};

class InputMixing : public testing::TestWithParam<MixCase> {};

TEST_P(InputMixing, MixesTheAddedSourcesIntoTheMicrophone)
{
    const MixCase& c = GetParam();
    AudioInputMixer mixer;
    ToneSource music(1000);
    mixer.setMicEnable(c.micOn);
    if (c.musicAdded) {
        ASSERT_TRUE(mixer.AddSource(&music));
    }
    RecordingSink sink;
    mixer.AddSink(&sink);

    for (size_t channels : {1u, 2u}) {
        auto mixed = captureBlocks(mixer, 20, channels);
        EXPECT_EQ(mixer.getChannelNum(), int(channels));
        EXPECT_EQ(mixer.PreferredSampleRate(), kRate);
        // The first 5 of the 20 blocks are left out, as the mixer ramps new sources in. The
        // remaining 150 ms hold 66 whole periods of 440 Hz and 150 of 1000 Hz, so neither tone
        // leaks into the other's measure.
        std::vector<int16_t> steady(mixed.begin() + 5 * kFrames * channels, mixed.end());
        // Two tones of equal amplitude have a share of about 0.5 each, and one alone has about 1.
        // A tone that is absent comes out near 0, so 0.2 separates the cases, and the comparison
        // checks absence as well as presence.
        EXPECT_EQ(toneShare(steady, channels, kRate, 440) > 0.2, c.micHeard) << c.name;
        EXPECT_EQ(toneShare(steady, channels, kRate, 1000) > 0.2, c.musicHeard) << c.name;
        if (!c.micHeard && !c.musicHeard) {
            // This looks at the whole recording and not only the steady part, so a click at the
            // start would fail it too.
            EXPECT_EQ(zorva::test::rms(mixed), 0.0) << c.name;
        }
    }
    // Two rounds of 20 blocks give 40 calls.
    EXPECT_EQ(sink.calls(), c.sinksCalled ? 40 : 0) << c.name;
    if (c.sinksCalled) {
        // The sink keeps the form of its last block, which comes from the stereo round.
        EXPECT_EQ(sink.channels(), 2u);
        EXPECT_EQ(sink.frames(), kFrames);
        EXPECT_EQ(sink.rate(), kRate);
    }
    // Sink and music were declared after the mixer and are destroyed before it, so both must be
    // taken out first.
    mixer.RemoveSink(&sink);
    if (c.musicAdded)
        mixer.RemoveSource(&music);
}

INSTANTIATE_TEST_SUITE_P(Cases, InputMixing,
                         testing::Values(MixCase{"microphone off alone: silence, no sink", false, false, false, false, false},
                                         MixCase{"microphone on alone", true, false, true, true, false},
                                         MixCase{"microphone off with music", false, true, true, false, true},
                                         MixCase{"microphone on with music", true, true, true, true, true}));

TEST(AudioInputMixer, SinksAddedTwiceAreCalledTwiceAndRemovedAtOnce)
{
    AudioInputMixer mixer;
    mixer.setMicEnable(true);
    RecordingSink sink;
    mixer.AddSink(&sink);
    mixer.AddSink(&sink);
    captureBlocks(mixer, 3, 1);
    // Three blocks times two entries make 6. The single RemoveSink below drops both entries, so
    // the count then stands still.
    EXPECT_EQ(sink.calls(), 6);
    mixer.RemoveSink(&sink);
    captureBlocks(mixer, 3, 1);
    EXPECT_EQ(sink.calls(), 6);
}

TEST(AudioInputMixer, DuplicateAndForeignSourcesAreAnsweredWithoutAborting)
{
    AudioInputMixer mixer;
    ToneSource music(1000), other(700, 8), foreign(500, 9);
    // The steps build on each other, and each count is the one expected after that step, so their
    // order must not change.
    struct Step {
        const char* what;
        std::function<void()> action;
        int count;
    } steps[] = {
        {"add music", [&] { EXPECT_TRUE(mixer.AddSource(&music)); }, 2},
        {"add music again", [&] { EXPECT_FALSE(mixer.AddSource(&music)); }, 2},
        {"add the mixer itself again", [&] { EXPECT_FALSE(mixer.AddSource(&mixer)); }, 2},
        {"add null", [&] { EXPECT_FALSE(mixer.AddSource(nullptr)); }, 2},
        {"add another", [&] { EXPECT_TRUE(mixer.AddSource(&other)); }, 3},
        {"remove a foreign source", [&] { mixer.RemoveSource(&foreign); }, 2},
        {"remove music", [&] { mixer.RemoveSource(&music); }, 1},
        {"remove music again", [&] { mixer.RemoveSource(&music); }, 0},
        {"add music back", [&] { EXPECT_TRUE(mixer.AddSource(&music)); }, 1},
    };
    for (auto& step : steps) {
        step.action();
        // The count follows the calls and not the sources being mixed: a RemoveSource for an
        // unknown source lowers it too. It goes 3, 2, 1, 0 over the three removals and ends at 1,
        // while the microphone and both other tones are still heard below.
        EXPECT_EQ(mixer.getSourceNum(), step.count) << step.what;
    }
    mixer.setMicEnable(true);
    auto mixed = captureBlocks(mixer, 10, 1); // the mixer still works after all that
    std::vector<int16_t> steady(mixed.begin() + 5 * kFrames, mixed.end());
    // Three tones of equal amplitude share the power, about a third each, so the limit is lower
    // than with two. The 50 ms measured hold whole periods of all three.
    EXPECT_GT(toneShare(steady, 1, kRate, 1000), 0.1);
    EXPECT_GT(toneShare(steady, 1, kRate, 700), 0.1);
    mixer.RemoveSource(&music);
    mixer.RemoveSource(&other);
}

TEST(AudioInputMixer, RemoveSinkWaitsForTheCallInProgress)
{
    AudioInputMixer mixer;
    mixer.setMicEnable(true);
    RecordingSink slow(std::chrono::milliseconds(50));
    mixer.AddSink(&slow);
    std::thread captureThread([&] { captureBlocks(mixer, 1, 1); });
    // The removal has to begin during the sink's 50 ms sleep, or there would be no call to wait
    // for.
    ASSERT_TRUE(zorva::test::waitUntil([&] { return slow.inCall(); }));
    mixer.RemoveSink(&slow);
    // The flag is cleared at the very end of the sink's call, so it shows whether RemoveSink
    // really waited.
    EXPECT_FALSE(slow.inCall());
    EXPECT_EQ(slow.calls(), 1);
    captureThread.join();
}

// ---- taps ----------------------------------------------------------------------------------------

// A producer for taps under test: only the sink interface matters.
struct SinkList {
    void AddSink(webrtc::AudioTrackSinkInterface* sink) { sinks.push_back(sink); }
    // This removes every entry for the sink, as the real producers in this document do for one
    // added twice.
    void RemoveSink(webrtc::AudioTrackSinkInterface* sink) { std::erase(sinks, sink); }
    std::vector<webrtc::AudioTrackSinkInterface*> sinks;
};

// The caller owns the phase, so blocks fed one after another join into one unbroken tone, even
// when their lengths differ.
void feed(webrtc::AudioTrackSinkInterface& tap, int rate, size_t channels, size_t frames, double hz,
          size_t* phase)
{
    std::vector<int16_t> block(frames * channels);
    zorva::test::fillTone(block.data(), frames, channels, rate, hz, 6000, phase);
    tap.OnData(block.data(), 16, rate, channels, frames);
}

// The last field is a hundredth of the requested rate, for example 441 for 44100, and does not
// depend on the rate of the producer.
struct TapCase {
    int producerRate;
    size_t channels;
    int requestedRate;
    size_t servedPerChannel;
};

class TapServing : public testing::TestWithParam<TapCase> {};

TEST_P(TapServing, ServesTenMillisecondsAtTheRequestedRateWithTheToneIntact)
{
    const TapCase& c = GetParam();
    SinkList producer;
    QAudioTrackMixSource<SinkList> tap("audioinput", &producer);
    // The constructor adds the tap to its producer. Nothing else in the test does.
    ASSERT_EQ(producer.sinks.size(), 1u);
    webrtc::AudioFrame frame;
    // A tap with no data answers muted and does not pretend to have sound. The format of the
    // samples is not known yet either.
    EXPECT_EQ(tap.GetAudioFrameWithInfo(c.requestedRate, &frame),
              webrtc::AudioMixer::Source::AudioFrameInfo::kMuted); // nothing delivered yet

    size_t phase = 0;
    std::vector<int16_t> served;
    for (int block = 0; block < 30; ++block) {
        feed(tap, c.producerRate, c.channels, c.producerRate / 100, 1000, &phase);
        // Each block fed must be enough to serve one at once, so resampling may not hold samples
        // back until a later request. A frame that was not normal would leave nothing sound to
        // measure, hence the fatal check.
        ASSERT_EQ(tap.GetAudioFrameWithInfo(c.requestedRate, &frame),
                  webrtc::AudioMixer::Source::AudioFrameInfo::kNormal);
        EXPECT_EQ(frame.samples_per_channel(), c.servedPerChannel);
        EXPECT_EQ(frame.num_channels(), c.channels);
        EXPECT_EQ(frame.sample_rate_hz(), c.requestedRate);
        // The first blocks are left out to let the resampler settle. The other 25 make 250 ms, or
        // 250 whole periods of the tone.
        if (block >= 5)
            served.insert(served.end(), frame.data(), frame.data() + frame.samples_per_channel() * c.channels);
    }
    // The tap reports the producer's rate as its preference, not the one it was last asked for.
    EXPECT_EQ(tap.PreferredSampleRate(), c.producerRate);
    EXPECT_EQ(tap.NumPreferredChannels(), int(c.channels));
    // Samples passed on without resampling would be heard at a wrong pitch: 1000 Hz made at 44100
    // and played at 48000 becomes about 1088 Hz, and the share at 1000 Hz would collapse.
    EXPECT_GT(toneShare(served, c.channels, c.requestedRate, 1000), 0.9);
}

// The pairs cover equal rates, up and down conversion, and both mono and stereo.
INSTANTIATE_TEST_SUITE_P(Formats, TapServing,
                         testing::Values(TapCase{44100, 2, 44100, 441}, TapCase{44100, 2, 48000, 480},
                                         TapCase{48000, 1, 16000, 160}, TapCase{16000, 1, 48000, 480},
                                         TapCase{48000, 2, 48000, 480}));

TEST(Tap, ServesOnlyWholeBlocksAndKeepsWhatItCannotServe)
{
    SinkList producer;
    QAudioTrackMixSource<SinkList> tap("t", &producer);
    webrtc::AudioFrame frame;
    size_t phase = 0;
    using Info = webrtc::AudioMixer::Source::AudioFrameInfo;

    feed(tap, kRate, 1, kFrames - 1, 440, &phase); // one sample short of 10 ms
    EXPECT_EQ(tap.GetAudioFrameWithInfo(kRate, &frame), Info::kMuted);
    feed(tap, kRate, 1, 1, 440, &phase); // exactly 10 ms now: the samples were kept
    EXPECT_EQ(tap.GetAudioFrameWithInfo(kRate, &frame), Info::kNormal);
    std::vector<int16_t> expected(kFrames);
    // A second counter from 0 makes the same 480 samples again, since the other one has already
    // moved on. The rates are equal, so nothing is resampled and the match must be exact,
    // including the seam between the two feeds.
    size_t check = 0;
    zorva::test::fillTone(expected.data(), kFrames, 1, kRate, 440, 6000, &check);
    EXPECT_EQ(std::vector<int16_t>(frame.data(), frame.data() + kFrames), expected);
    EXPECT_EQ(tap.GetAudioFrameWithInfo(kRate, &frame), Info::kMuted); // empty again

    feed(tap, kRate, 1, kFrames, 440, &phase);
    // A full block is waiting at this point, so the muted answer can only come from the flush.
    tap.flushCache();
    EXPECT_EQ(tap.GetAudioFrameWithInfo(kRate, &frame), Info::kMuted);
}

TEST(Tap, SsrcDependsOnTheNameAlone)
{
    SinkList a, b;
    QAudioTrackMixSource<SinkList> input1("audioinput", &a), input2("audioinput", &b), output("audiooutput", &a);
    EXPECT_EQ(input1.Ssrc(), input2.Ssrc());
    EXPECT_NE(input1.Ssrc(), output.Ssrc());
    // The number is the low 32 bits of the name's hash. Two taps with the same name therefore have
    // the same SSRC even on different producers.
    EXPECT_EQ(input1.Ssrc(), static_cast<int>(static_cast<uint32_t>(std::hash<std::string>{}("audioinput"))));
}

TEST(Tap, TapsTheMixedMicrophoneAndThePlayoutAndLeavesTheirProducersWhenDestroyed)
{
    AudioInputMixer mixer;
    mixer.setMicEnable(true);
    AudioTransportInterceptor interceptor;
    zorva::test::FakeVoiceTransport voice(1000);
    interceptor.setNextTransport(&voice);
    webrtc::AudioFrame frame;
    using Info = webrtc::AudioMixer::Source::AudioFrameInfo;
    {
        // The inner scope ends the taps while both producers are still alive, because their
        // destructors have to take them off the producers' lists.
        QAudioTrackMixSource<AudioInputMixer> input("audioinput", &mixer);
        QAudioTrackMixSource<AudioTransportInterceptor> output("audiooutput", &interceptor);
        captureBlocks(mixer, 3, 2);
        std::vector<int16_t> buffer(kFrames * 2);
        size_t filled = 0;
        interceptor.NeedMorePlayData(kFrames, 4, 2, kRate, buffer.data(), filled, nullptr, nullptr);
        // The microphone was captured at 48000 and is asked for at 16000, so the 480 samples of a
        // block become 160.
        EXPECT_EQ(input.GetAudioFrameWithInfo(16000, &frame), Info::kNormal);
        EXPECT_EQ(frame.samples_per_channel(), 160u);
        EXPECT_EQ(input.NumPreferredChannels(), 2);
        EXPECT_EQ(output.GetAudioFrameWithInfo(kRate, &frame), Info::kNormal);
        // With equal rates the tap must hand out exactly what went to the speaker, which also
        // shows that it was called after the voice engine had filled the block.
        EXPECT_EQ(std::vector<int16_t>(frame.data(), frame.data() + kFrames * 2), buffer);
    }
    // The taps are gone: the producers must not call them any more.
    captureBlocks(mixer, 2, 2);
    std::vector<int16_t> buffer(kFrames * 2);
    size_t filled = 0;
    interceptor.NeedMorePlayData(kFrames, 4, 2, kRate, buffer.data(), filled, nullptr, nullptr);
}

// ---- ring ------------------------------------------------------------------------------------------

std::vector<short> sequence(int from, int count)
{
    // Each sample carries its own position as its value, so a test can see which samples were kept
    // and in what order. The largest value used is below 6000 and fits a short.
    std::vector<short> v(count);
    std::iota(v.begin(), v.end(), static_cast<short>(from));
    return v;
}

TEST(CircularBuffer, WritesReadsAndOverflows)
{
    // In the overflow cases the first sample kept is the number written minus 4096: 5000 gives 904
    // and 3000 + 3000 gives 1904. The wrap-around case writes 4146, so the oldest 50 are lost and
    // reading starts at 50.
    struct Case {
        const char* name;
        std::vector<int> writes; // counts, numbered on from 0
        int readCount;
        int expectedRead;  // what read answers
        int expectedFirst; // the first sample read
        int sizeAfter;
    } cases[] = {
        {"empty ring", {}, 10, 0, -1, 0},
        {"exact read", {100}, 100, 100, 0, 0},
        {"partial read", {100}, 40, 40, 0, 60},
        {"more than buffered takes nothing", {100}, 101, 0, -1, 100},
        {"overflow keeps the newest", {5000}, 4096, 4096, 5000 - 4096, 0},
        {"overflow across writes", {3000, 3000}, 4096, 4096, 6000 - 4096, 0},
        {"wrap-around", {4000, 96, 50}, 4096, 4096, 50, 0},
        {"nothing for count <= 0", {0, -5}, 1, 0, -1, 0},
    };
    for (const auto& c : cases) {
        CircularBuffer<short> ring(4096);
        int next = 0;
        for (int count : c.writes) {
            auto data = sequence(next, std::max(count, 0));
            // The raw count is passed on, negative or zero, so it is the ring that has to ignore
            // it. Only the test's own data is clamped.
            ring.write(data.data(), count);
            next += std::max(count, 0);
        }
        // There is at least one element, filled with -1, so that the check for an untouched buffer
        // below has something to look at.
        std::vector<short> out(std::max(c.readCount, 1), -1);
        // A read is all or nothing: asking for 101 when 100 are buffered answers 0 and leaves the
        // 100 in place.
        EXPECT_EQ(ring.read(out.data(), c.readCount), c.expectedRead) << c.name;
        if (c.expectedRead > 0) {
            EXPECT_EQ(out, sequence(c.expectedFirst, c.expectedRead)) << c.name; // in order
        } else {
            EXPECT_EQ(out[0], -1) << c.name;
        }
        EXPECT_EQ(ring.size(), c.sizeAfter) << c.name;
    }
}

TEST(CircularBuffer, ReadBackspaceResetAndNoCapacity)
{
    CircularBuffer<short> ring(8);
    auto data = sequence(0, 6);
    ring.write(data.data(), 6);
    short out[6];
    ASSERT_EQ(ring.read(out, 4), 4);
    // After 6 written and 4 read, samples 4 and 5 are left. Going back by 3 makes 1, 2 and 3
    // readable again, so the next read gives 1 to 5.
    ring.readBackspace(3);
    EXPECT_EQ(ring.size(), 5);
    ASSERT_EQ(ring.read(out, 5), 5);
    EXPECT_EQ(std::vector<short>(out, out + 5), sequence(1, 5));
    // Nothing is buffered here, and the ring holds 8, so going back by 100 makes 8 samples
    // readable and no more.
    ring.readBackspace(100); // capped at the capacity
    EXPECT_EQ(ring.size(), 8);
    ring.reset();
    EXPECT_EQ(ring.size(), 0);
    EXPECT_EQ(ring.read(out, 1), 0);

    // A ring without capacity accepts a write and drops it, so callers need no special case for
    // it.
    CircularBuffer<short> none(0);
    none.write(data.data(), 6);
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.read(out, 1), 0);
}

} // namespace
