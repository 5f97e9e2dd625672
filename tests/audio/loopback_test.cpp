// The example program carries a tone from the test microphone through WebRTC's voice engine (Opus
// over a loopback call) to the speaker, on the real PulseAudio server of the test environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio_test_util.h"
#include "child_process.h"
#include "test_env.h"

using zorva::test::ChildProcess;

namespace {

constexpr int kRate = 48000;

TEST(AudioLoopback, TheMicrophoneToneIsPlayedOnTheSpeaker)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER unset): run through scripts/test";
    std::string file = zorva::test::makeTempDir("loopback") + "/speaker.raw";
    ChildProcess tone({"sh", "-c",
                       "sox -q -n -t raw -r 48000 -c 1 -b 16 -e signed-integer - synth 60 sine 440 vol 0.3 | "
                       "pacat --raw -d zorva_mic_feed --rate=48000 --channels=1 --format=s16le --latency-msec=20"});
    auto monitor = std::make_unique<ChildProcess>(std::vector<std::string>{
        "sh", "-c",
        "exec parec --raw -d zorva_speaker.monitor --rate=48000 --channels=1 --format=s16le "
        "--latency-msec=20 > " +
            file});

    std::string program = zorva::test::binaryDir() + "/examples/audio_loopback/audio_loopback";
    EXPECT_EQ(zorva::test::runCommand(program + " --mic zorva_mic --speaker zorva_speaker --seconds 3"), 0);
    monitor->stop();

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // The windows the call played (the speaker is silent before and after it), of 100 ms: 44 whole
    // periods of the tone.
    auto played = zorva::test::toneInLoudWindows(samples, kRate, 440, kRate / 10, 1000);
    EXPECT_GT(played.loudWindows, 10u); // over a second of the three
    EXPECT_GT(played.medianShare, 0.8);
}

} // namespace
