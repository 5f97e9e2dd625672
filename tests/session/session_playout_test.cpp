// A session that the application gave no audio device module (as examples/join_room makes it
// without --publish) plays the remote audio it receives: the tone of a join_room --publish peer
// reaches the default speaker of the test's PulseAudio server (a null sink, read through its
// monitor).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "child_process.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
// The tone of join_room's synthetic microphone.
constexpr double kToneHz = 440;

std::vector<int16_t> readSamples(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(SessionOwnFactory, PlaysTheRemoteToneOnTheDefaultSpeaker)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER unset): run through scripts/test";
    // No factory and no audio device module from the application: the first join makes both.
    startSdkOnce();
    RoomServer server(roomServerArgs());
    ASSERT_TRUE(server.ready());
    Session viewer;
    ASSERT_EQ(joinAndWait(viewer, server.url(), "playout", "viewer"), 0);

    const std::string file = makeTempDir("playout") + "/speaker.raw";
    ChildProcess monitor({"sh", "-c",
                          "exec parec --raw -d zorva_speaker.monitor --rate=48000 --channels=1 --format=s16le "
                          "--latency-msec=20 > " +
                              file});
    ChildProcess publisher({binaryDir() + "/examples/join_room/join_room", "--publish", "--seconds", "60",
                            "--package-name", kPackageName, "--app-id", kAppId, "--app-key", kAppKey,
                            server.url(), "playout", "tone"});
    std::string audioConsumer;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& id : viewer.listener.consumerIds())
                if (viewer.listener.trackInfo(id).value("kind", "") == "audio")
                    audioConsumer = id;
            return !audioConsumer.empty();
        },
        30s));
    viewer.client->resumeTrack(audioConsumer);
    // Three seconds of the call, whatever its start took.
    std::this_thread::sleep_for(3s);
    publisher.stop();
    monitor.stop();
    viewer.client->exitRoom();
    EXPECT_TRUE(viewer.listener.waitFor("onRoomExited"));

    // 100 ms windows (44 whole periods of the tone) that were loud: the speaker is silent before
    // the call and after it.
    auto played = toneInLoudWindows(readSamples(file), kRate, kToneHz, kRate / 10, 1000);
    EXPECT_GT(played.loudWindows, 10u); // over a second of the three
    EXPECT_GT(played.medianShare, 0.8);
}

} // namespace
