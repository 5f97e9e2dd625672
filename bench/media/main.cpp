// Two sessions on the room server, loopback: time from A's sendTrack returning to B's first
// decoded frame (median of 20), and the process's CPU time per second while one 640x360 VP8
// stream at 30 frames per second is published (alone, then also received by B).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "media_probes.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.size() % 2 ? values[values.size() / 2]
                             : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// CPU seconds the process spends per wall-clock second over the given time.
double cpuPerSecond(std::chrono::seconds span)
{
    double cpu = processCpuSeconds();
    Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(span);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (processCpuSeconds() - cpu) / wall;
}

json cameraInfo()
{
    return json{{"dn", "pattern"}, {"dt", "camera"}, {"h", 360}, {"kind", "video"}, {"peerId", "A"}, {"w", 640}};
}

} // namespace

int main()
{
    useTestAudioDevice();
    startSdkOnce();
    RoomServer server(roomServerArgs());
    if (!server.ready())
        return 1;
    Session a, b;
    if (joinAndWait(a, server.url(), "bench-media", "A") != 0 || joinAndWait(b, server.url(), "bench-media", "B") != 0) {
        std::fprintf(stderr, "join failed\n");
        return 1;
    }

    // A microphone stays published throughout: the send transport's first media section is never
    // the one that closes between runs.
    auto mic = makeAudioTrack("bench-mic");
    json micInfo{{"dn", "test microphone"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", "A"}};
    if (a.client->sendTrack(mic.get(), micInfo, nullptr, nullptr, nullptr).empty())
        return 1;
    b.listener.waitFor("onPeerMediaJoined");

    auto source = rtc::make_ref_counted<PatternSource>(640, 360, 180);
    std::vector<double> firstFrameMs;
    for (int i = 0; i < kRuns; ++i) {
        auto track = makeVideoTrack("bench-" + std::to_string(i), source.get());
        json info = cameraInfo();
        size_t before = b.listener.consumerIds().size();
        std::string producerId = a.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
        Clock::time_point sent = Clock::now();
        if (producerId.empty() || !b.listener.waitFor("onPeerMediaJoined", before + 1)) {
            std::fprintf(stderr, "publish %d failed\n", i);
            return 1;
        }
        std::string consumerId = b.listener.consumerIds().back();
        FrameProbe frames;
        auto* remote = static_cast<webrtc::VideoTrackInterface*>(b.listener.track(consumerId));
        remote->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
        b.client->resumeTrack(consumerId);
        if (!waitUntil([&] { return frames.count() > 0; }, std::chrono::seconds(20))) {
            std::fprintf(stderr, "no frame in run %d; producer score %d, consumer score %d, paused %d\n", i,
                         a.client->getTrackScore(producerId), b.client->getTrackScore(consumerId),
                         (int)b.client->isTrackClosed(consumerId));
            std::fprintf(stderr, "%s\n%s\n", server.peerState("bench-media", "A").dump().c_str(), server.peerState("bench-media", "B").dump().c_str());
            return 1;
        }
        firstFrameMs.push_back(std::chrono::duration<double, std::milli>(frames.firstFrameAt() - sent).count());
        remote->RemoveSink(&frames);
        b.client->closeTrack(consumerId, false);
        a.client->closeTrack(producerId, true);
    }

    double idle = cpuPerSecond(std::chrono::seconds(3));
    auto track = makeVideoTrack("bench-cpu", source.get());
    json info = cameraInfo();
    size_t before = b.listener.consumerIds().size();
    std::string producerId = a.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // past the encoder's ramp-up
    double publishing = cpuPerSecond(std::chrono::seconds(5));
    double receiving = -1;
    if (b.listener.waitFor("onPeerMediaJoined", before + 1)) {
        std::string consumerId = b.listener.consumerIds().back();
        FrameProbe frames;
        auto* remote = static_cast<webrtc::VideoTrackInterface*>(b.listener.track(consumerId));
        remote->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
        b.client->resumeTrack(consumerId);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        receiving = cpuPerSecond(std::chrono::seconds(5));
        remote->RemoveSink(&frames);
    }
    a.client->closeTrack(producerId, true);
    source->stop();

    std::printf("sendTrack returned -> first decoded frame at the other peer: median %.1f ms (min %.1f, max %.1f) of %d\n",
                median(firstFrameMs), *std::min_element(firstFrameMs.begin(), firstFrameMs.end()),
                *std::max_element(firstFrameMs.begin(), firstFrameMs.end()), kRuns);
    std::printf("process CPU per second: idle (pattern source running) %.3f s, publishing 640x360 VP8 30 fps %.3f s, "
                "publishing and receiving it %.3f s\n", idle, publishing, receiving);
    return 0;
}
