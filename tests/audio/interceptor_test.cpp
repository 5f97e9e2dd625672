// The audio interceptor, the registration rule of the SDK's audio device module and the fixed-rate
// calculator.

#include <gtest/gtest.h>

#include <api/task_queue/default_task_queue_factory.h>
#include <modules/audio_device/include/test_audio_device.h>

#include "audio/audio_input_mixer.h"
#include "audio_test_util.h"
#include "mivo/audio_device_setup.h"
#include "mivo/audio_transport_interceptor.h"
#include "audio/fix_output_rate_calculator.h"
#include "platform/pulse/chaining_audio_device_module.h"
#include "test_env.h"

using zorva::test::FakeVoiceTransport;
using zorva::test::RecordingSink;

namespace {

constexpr int kRate = 48000;
// 480 samples per channel, or 10 ms. A stereo block therefore holds 960 values.
constexpr size_t kFrames = kRate / 100;

// An input mixer that refuses every block.
class RefusingMixer : public AudioInputMixer {
public:
    int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t, int32_t,
                                    uint32_t, bool, uint32_t&, webrtc::AudioFrame*) override
    {
        // A nonzero answer tells the interceptor to drop the block: the case that uses this mixer
        // expects no call at all on the next transport, not a call with silence.
        return -1;
    }
};

std::vector<int16_t> toneBlock(size_t channels)
{
    std::vector<int16_t> block(kFrames * channels);
    size_t phase = 0;
    zorva::test::fillTone(block.data(), kFrames, channels, kRate, 440, 6000, &phase);
    return block;
}

// One capture call in either of the transport's two forms.
void capture(AudioTransportInterceptor& interceptor, const std::vector<int16_t>& block, size_t channels,
             bool withCaptureTime)
{
    // The interface demands a place for the new microphone level; these tests do not look at it.
    uint32_t newLevel = 0;
    if (withCaptureTime)
        interceptor.RecordedDataIsAvailable(block.data(), kFrames, 2 * channels, channels, kRate, 0, 0, 0,
                                            false, newLevel, int64_t{123456789});
    else
        interceptor.RecordedDataIsAvailable(block.data(), kFrames, 2 * channels, channels, kRate, 0, 0, 0,
                                            false, newLevel);
}

// The mixer put into the interceptor. None leaves it without one, which is a different path from a
// mixer that has only the microphone to mix.
enum class MixerKind { None,
                       MicOn,
                       MicOff,
                       Refusing };
// Silence and Nothing differ: with Silence the next transport still gets its blocks, filled with
// zeros, and with Nothing it is not called.
enum class Expect { Same,
                    Silence,
                    Nothing };

struct CaptureCase {
    const char* name;
    MixerKind mixer;
    bool withNext;
    Expect expect;
};

class InterceptorCapture : public testing::TestWithParam<std::tuple<CaptureCase, bool>> {};

TEST_P(InterceptorCapture, PassesTheBlockOnAsTheMixerDecides)
{
    // The bool picks the overload with or without a capture time, so both forms must give the same
    // result for each case.
    const auto& [c, withCaptureTime] = GetParam();
    AudioTransportInterceptor interceptor;
    std::unique_ptr<AudioInputMixer> mixer;
    if (c.mixer == MixerKind::Refusing)
        mixer = std::make_unique<RefusingMixer>();
    else if (c.mixer != MixerKind::None)
        mixer = std::make_unique<AudioInputMixer>();
    if (mixer) {
        // The refusing mixer gets the microphone switched off here too, which has no effect
        // because its override never looks at it.
        mixer->setMicEnable(c.mixer == MixerKind::MicOn);
        interceptor.setAudioInputMixer(mixer.get());
    }
    FakeVoiceTransport next;
    if (c.withNext)
        interceptor.setNextTransport(&next);

    // Mono and stereo run through the same interceptor and mixer, so the second round also covers
    // a change of channel count in a running path.
    for (size_t channels : {1u, 2u}) {
        // Only the samples and the call count are reset. Channel count and rate keep their old
        // values until the next captured block overwrites them.
        next.clear();
        auto block = toneBlock(channels);
        for (int i = 0; i < 3; ++i)
            capture(interceptor, block, channels, withCaptureTime);
        auto got = next.captured();
        switch (c.expect) {
        case Expect::Nothing:
            // Where no next transport was set, this count is 0 in any case. What those cases test
            // is that a capture call without a receiver returns normally.
            EXPECT_EQ(next.captureCalls(), 0) << c.name;
            break;
        case Expect::Same: {
            // This has to be fatal, because the loop below takes slices by block index and would
            // run past the end of a short recording. Three blocks are 1440 values in mono and 2880
            // in stereo.
            ASSERT_EQ(got.size(), 3 * block.size()) << c.name;
            // WebRTC's mixer ramps a newly mixed source in over its first block; unmixed blocks
            // pass byte for byte from the first.
            size_t from = c.mixer == MixerKind::None ? 0 : 2;
            // With a mixer only the third block is compared, in the mono and the stereo round
            // alike. In stereo that is values 1920 to 2879.
            for (size_t i = from; i < 3; ++i)
                EXPECT_EQ(std::vector<int16_t>(got.begin() + i * block.size(), got.begin() + (i + 1) * block.size()),
                          block)
                    << c.name << " channels " << channels << " block " << i;
            EXPECT_EQ(next.capturedChannels(), channels);
            EXPECT_EQ(next.capturedRate(), kRate);
            break;
        }
        case Expect::Silence:
            ASSERT_EQ(got.size(), 3 * block.size()) << c.name;
            // An rms of exactly 0 means that each sample is zero. The size check above shows that
            // the blocks still arrived.
            EXPECT_EQ(zorva::test::rms(got), 0.0) << c.name;
            break;
        }
    }
}

const CaptureCase kCaptureCases[] = {
    {"no mixer: unchanged", MixerKind::None, true, Expect::Same},
    {"no mixer, no next", MixerKind::None, false, Expect::Nothing},
    {"microphone on, mixed alone: unchanged", MixerKind::MicOn, true, Expect::Same},
    {"microphone off: silence", MixerKind::MicOff, true, Expect::Silence},
    {"mixer refuses: nothing", MixerKind::Refusing, true, Expect::Nothing},
    {"mixer, no next", MixerKind::MicOn, false, Expect::Nothing},
};

// Six cases, each with and without a capture time, give twelve tests.
INSTANTIATE_TEST_SUITE_P(Cases, InterceptorCapture,
                         testing::Combine(testing::ValuesIn(kCaptureCases), testing::Bool()));

TEST(InterceptorPlayout, NextFillsTheBlockAndEverySinkEntrySeesIt)
{
    AudioTransportInterceptor interceptor;
    RecordingSink once, twice;
    interceptor.AddSink(&once);
    interceptor.AddSink(&twice);
    // The same sink is added twice on purpose: the list keeps both entries, and each entry gets
    // its own call per block.
    interceptor.AddSink(&twice);
    EXPECT_EQ(interceptor.getChannelNum(), 0);

    // The 7s and the 99 below are marks. If they are still there after the first call, nothing
    // wrote to the block or to the count.
    std::vector<int16_t> buffer(kFrames * 2, 7);
    size_t filled = 99;
    int64_t elapsed = 0, ntp = 0;
    // Without a next transport the block is left as the device gave it, and the sinks still get it.
    EXPECT_EQ(interceptor.NeedMorePlayData(kFrames, 4, 2, kRate, buffer.data(), filled, &elapsed, &ntp), 0);
    EXPECT_EQ(filled, 99u);
    EXPECT_EQ(once.calls(), 1);
    EXPECT_EQ(twice.calls(), 2);
    EXPECT_EQ(once.samples(), buffer);
    EXPECT_EQ(once.bits(), 16);
    EXPECT_EQ(once.rate(), kRate);
    EXPECT_EQ(once.channels(), 2u);
    EXPECT_EQ(once.frames(), kFrames);
    EXPECT_EQ(interceptor.getChannelNum(), 2);

    FakeVoiceTransport next(1000);
    interceptor.setNextTransport(&next);
    // The block is mono now, so only the first 480 of the buffer's 960 values are rewritten.
    interceptor.NeedMorePlayData(kFrames, 2, 1, kRate, buffer.data(), filled, &elapsed, &ntp);
    EXPECT_EQ(next.playCalls(), 1);
    EXPECT_EQ(filled, kFrames);
    EXPECT_EQ(interceptor.getChannelNum(), 1);
    // The sink has collected 960 values from the stereo block and 480 from the mono one, so its
    // last 480 are the second block.
    auto seen = once.samples();
    std::vector<int16_t> lastBlock(seen.end() - kFrames, seen.end());
    EXPECT_EQ(lastBlock, std::vector<int16_t>(buffer.begin(), buffer.begin() + kFrames));
    // The transport's tone has an amplitude of 8000, an rms near 5700. The old 7s would give 7, so
    // this tells whether the sinks ran after the block was filled or before.
    EXPECT_GT(zorva::test::rms(lastBlock), 1000);

    // One call takes out both entries. The sink therefore stays at 4 calls, two blocks times two
    // entries, while the other one goes on to 3.
    interceptor.RemoveSink(&twice);
    interceptor.RemoveSink(&twice); // absent now: no error
    interceptor.NeedMorePlayData(kFrames, 2, 1, kRate, buffer.data(), filled, &elapsed, &ntp);
    EXPECT_EQ(once.calls(), 3);
    EXPECT_EQ(twice.calls(), 4);
}

// RemoveSink may return only when no call into the sink is running, since its caller may destroy
// the sink right after.
TEST(InterceptorPlayout, RemoveSinkWaitsForTheCallInProgress)
{
    AudioTransportInterceptor interceptor;
    RecordingSink slow(std::chrono::milliseconds(50));
    interceptor.AddSink(&slow);
    std::thread playout([&] {
        std::vector<int16_t> buffer(kFrames);
        size_t filled = 0;
        interceptor.NeedMorePlayData(kFrames, 2, 1, kRate, buffer.data(), filled, nullptr, nullptr);
    });
    // The removal must start while the sink is inside its 50 ms sleep, otherwise there would be no
    // call to wait for and the test would prove nothing.
    ASSERT_TRUE(zorva::test::waitUntil([&] { return slow.inCall(); }));
    interceptor.RemoveSink(&slow);
    // The sink clears this flag as its last act, after the sleep. A RemoveSink that returned early
    // would find it still set.
    EXPECT_FALSE(slow.inCall());
    EXPECT_EQ(slow.calls(), 1);
    playout.join();
}

// A mixer that notices a block using it while it is being destroyed.
class WatchedMixer : public AudioInputMixer {
public:
    // The counter belongs to the test and not to the mixer, because it is read after the mixer is
    // gone.
    explicit WatchedMixer(std::atomic<int>* misuse) : m_misuse(misuse) {}
    ~WatchedMixer() override
    {
        // This body runs before the base class is torn down, and until it ends virtual calls still
        // reach the override below. A late block is thus counted during the 20 ms instead of
        // touching a half-destroyed object.
        m_dying.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // widen the window
    }
    int32_t RecordedDataIsAvailable(const void* s, size_t n, size_t b, size_t c, uint32_t r, uint32_t d,
                                    int32_t dr, uint32_t l, bool k, uint32_t& nl,
                                    webrtc::AudioFrame* f) override
    {
        if (m_dying.load())
            ++*m_misuse;
        return AudioInputMixer::RecordedDataIsAvailable(s, n, b, c, r, d, dr, l, k, nl, f);
    }

private:
    std::atomic<int>* m_misuse;
    std::atomic<bool> m_dying{false};
};

TEST(InterceptorCleanup, RetiringTheMixerNeverRacesACaptureBlock)
{
    AudioTransportInterceptor interceptor;
    FakeVoiceTransport next;
    interceptor.setNextTransport(&next);
    std::atomic<int> misuse{0};
    // The test never deletes this mixer itself: it hands it over to retireAudioInputMixer, which
    // also sets the caller's pointer to null.
    auto* watched = new WatchedMixer(&misuse);
    watched->setMicEnable(true);
    zorva::AudioInputMixerInterface* mixer = watched;
    interceptor.setAudioInputMixer(mixer);

    std::atomic<bool> running{true};
    auto block = toneBlock(1);
    // There is no pause between blocks, unlike on a real device, so that the retirement is very
    // likely to meet a block in progress.
    std::thread captureThread([&] {
        while (running.load())
            capture(interceptor, block, 1, false);
    });
    // Capturing must be well under way first, or the mixer could be retired before the thread had
    // used it.
    ASSERT_TRUE(zorva::test::waitUntil([&] { return next.captureCalls() > 50; }));
    zorva::retireAudioInputMixer(&interceptor, mixer);
    EXPECT_EQ(mixer, nullptr);
    // Without this the count awaited below would already be reached, and the first recorded block
    // would be one from the time with the mixer.
    next.clear();
    ASSERT_TRUE(zorva::test::waitUntil([&] { return next.captureCalls() > 10; }));
    running.store(false);
    captureThread.join();
    EXPECT_EQ(misuse.load(), 0);
    auto got = next.captured();
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + kFrames), block); // unmixed now
}

// ---- registration rule -------------------------------------------------------------------------

class Registration : public testing::Test {
protected:
    void SetUp() override
    {
        taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();
        // A fake device with a noise source and a sink that discards sound, both mono at 48 kHz.
        // The speed of 4 makes it handle a 10 ms block about every 2.5 ms, which keeps the waits
        // short.
        auto inner = webrtc::TestAudioDeviceModule::Create(
            taskQueueFactory.get(), webrtc::TestAudioDeviceModule::CreatePulsedNoiseCapturer(8000, kRate, 1),
            webrtc::TestAudioDeviceModule::CreateDiscardRenderer(kRate, 1), 4.0f);
        adm = zorva::ChainingAudioDeviceModule::Create(inner);
        ASSERT_EQ(adm->Init(), 0);
    }
    void TearDown() override
    {
        // This covers a test that ends early on a failed ASSERT while the device is still
        // recording.
        adm->StopRecording();
        adm->Terminate();
    }

    // Runs recording until `sink` has been called, then stops it.
    bool captureReaches(FakeVoiceTransport& transport)
    {
        // The count is taken relative to its start, because a transport may have been reached in
        // an earlier run. Success needs at least four new blocks.
        int before = transport.captureCalls();
        EXPECT_EQ(adm->InitRecording(), 0);
        EXPECT_EQ(adm->StartRecording(), 0);
        // The time limit matters: a transport that is not chained never gets a block, and the
        // answer is then false after five seconds.
        bool reached = zorva::test::waitUntil([&] { return transport.captureCalls() > before + 3; },
                                              std::chrono::seconds(5));
        // Recording has to be off again on return, since the module refuses a new callback while
        // it runs.
        adm->StopRecording();
        return reached;
    }

    // Declared before the module so that it is destroyed after it; the module was created with a
    // plain pointer to this factory.
    std::unique_ptr<webrtc::TaskQueueFactory> taskQueueFactory;
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm;
};

TEST_F(Registration, TheInterceptorStaysFirstAndChainsEachLaterTransport)
{
    AudioTransportInterceptor interceptor;
    FakeVoiceTransport t2, t3, watcher;
    // The first callback registered is the one the device calls. Those registered later become its
    // next transport, each replacing the one before.
    ASSERT_EQ(adm->RegisterAudioCallback(&interceptor), 0);
    ASSERT_EQ(adm->RegisterAudioCallback(&t2), 0);
    EXPECT_TRUE(captureReaches(t2));

    ASSERT_EQ(adm->RegisterAudioCallback(&t3), 0);
    // Recording is stopped here, so the number cannot move between this line and the next run.
    int t2Calls = t2.captureCalls();
    EXPECT_TRUE(captureReaches(t3));
    EXPECT_EQ(t2.captureCalls(), t2Calls);

    // Null takes away the next transport and not the interceptor, which stays registered with the
    // device.
    ASSERT_EQ(adm->RegisterAudioCallback(nullptr), 0);
    int t3Calls = t3.captureCalls();
    // With no next transport the interceptor still mixes (its mixer's sink sees the blocks), and
    // nothing goes on.
    AudioInputMixer mixer;
    mixer.setMicEnable(true);
    RecordingSink mixed;
    mixer.AddSink(&mixed);
    interceptor.setAudioInputMixer(&mixer);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
    EXPECT_EQ(adm->RegisterAudioCallback(&watcher), -1); // refused while recording
    EXPECT_TRUE(zorva::test::waitUntil([&] { return mixed.calls() > 3; }, std::chrono::seconds(5)));
    adm->StopRecording();
    // The mixer is detached only after recording has stopped, and before it goes out of scope.
    interceptor.setAudioInputMixer(nullptr);
    mixer.RemoveSink(&mixed);
    EXPECT_EQ(t3.captureCalls(), t3Calls);
    EXPECT_EQ(watcher.captureCalls(), 0);

    // The refused registration changed nothing: a new one still chains.
    ASSERT_EQ(adm->RegisterAudioCallback(&t3), 0);
    EXPECT_TRUE(captureReaches(t3));
}

TEST_F(Registration, RefusedWhilePlaying)
{
    AudioTransportInterceptor interceptor;
    FakeVoiceTransport t2;
    ASSERT_EQ(adm->RegisterAudioCallback(&interceptor), 0);
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    EXPECT_EQ(adm->RegisterAudioCallback(&t2), -1);
    adm->StopPlayout();
    ASSERT_EQ(adm->RegisterAudioCallback(&t2), 0);
    // A return value of 0 does not prove that the transport was chained, as the test with a first
    // transport that cannot chain shows, so blocks have to arrive.
    EXPECT_TRUE(captureReaches(t2));
}

TEST_F(Registration, StoppingPlayoutTellsTheInterceptorThatNothingIsPlayed)
{
    // The recorder reads the channel count to know whether anything is played: it follows the
    // device's playout as it starts, stops and starts again.
    AudioTransportInterceptor interceptor;
    FakeVoiceTransport voice(440);
    ASSERT_EQ(adm->RegisterAudioCallback(&interceptor), 0);
    ASSERT_EQ(adm->RegisterAudioCallback(&voice), 0);
    EXPECT_EQ(interceptor.getChannelNum(), 0);
    // The second round would catch a count that is set or reset only the first time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("playout " + std::to_string(round + 1));
        ASSERT_EQ(adm->InitPlayout(), 0);
        ASSERT_EQ(adm->StartPlayout(), 0);
        // The count is set by the first block on the playout thread, so it has to be waited for.
        // It becomes 1 because the renderer is mono.
        EXPECT_TRUE(zorva::test::waitUntil([&] { return interceptor.getChannelNum() == 1; }, std::chrono::seconds(5)));
        ASSERT_EQ(adm->StopPlayout(), 0);
        // There is no wait here: the count must already be 0 when StopPlayout returns.
        EXPECT_EQ(interceptor.getChannelNum(), 0) << "nothing is played after the stop";
    }
}

TEST_F(Registration, AFirstTransportThatCannotChainIgnoresLaterOnes)
{
    FakeVoiceTransport first, later;
    ASSERT_EQ(adm->RegisterAudioCallback(&first), 0);
    // The module answers 0 although it ignores this transport, so the caller cannot tell from the
    // return value.
    ASSERT_EQ(adm->RegisterAudioCallback(&later), 0);
    EXPECT_TRUE(captureReaches(first));
    EXPECT_EQ(later.captureCalls(), 0);
}

// ---- output rate -------------------------------------------------------------------------------

TEST(FixOutputRate, FixedRateOrFirstPreferred)
{
    // A nonzero fixed rate wins whatever the list holds. With 0 the first entry is taken and not
    // the highest: 16000 and 48000 give 16000.
    struct Case {
        int fixed;
        std::vector<int> preferred;
        int expected;
    } cases[] = {
        {48000, {16000, 32000}, 48000},
        {48000, {}, 48000},
        {0, {16000, 48000}, 16000},
        {0, {44100}, 44100},
        {0, {}, FixOutputRateCalculator::kFallbackRate}, // nothing to read: no read past the range
    };
    for (const auto& c : cases) {
        FixOutputRateCalculator calculator(c.fixed);
        EXPECT_EQ(calculator.CalculateOutputRateFromRange(c.preferred), c.expected) << c.fixed;
    }
}

} // namespace
