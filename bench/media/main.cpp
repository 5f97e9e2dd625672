// Two sessions on the room server, loopback:
// - sendTrack returning at A -> B's first decoded frame (median of 20);
// - back-to-back consumes of one producer at B (the server announces it again, B consumes, plays,
//   closes, and at once again): consumer reported -> first decoded frame (median of 20);
// - the process's CPU time per second of a published 1280x720 30 fps camera whose picture moves
//   (publishing minus the source alone), beside ffmpeg encoding the same pictures with libvpx's
//   VP8 at the bit rate the SFU received, in the same run.
// The last line is one JSON object: send_to_first_frame_ms, back_to_back_consume_ms (goal <= 50),
// cpu_720p30_s_per_s, ffmpeg_720p30_s_per_s, cpu_720p30_vs_ffmpeg (goal <= 1.2), bitrate_720p30_bps.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ffmpeg_encoder.h"
#include "media_probes.h"
#include "process_usage.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using namespace zorva::bench;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;
constexpr char kRoom[] = "bench-media";
// The CPU figures: the encoder's ramp-up is left out, then this long is measured.
constexpr auto kRampUp = std::chrono::seconds(6);
constexpr auto kCpuWindow = std::chrono::seconds(6);

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

json cameraInfo(int width, int height)
{
    return json{{"dn", "pattern"}, {"dt", "camera"}, {"h", height}, {"kind", "video"}, {"peerId", "A"}, {"w", width}};
}

webrtc::VideoTrackInterface* videoTrackOf(Session& session, const std::string& consumerId)
{
    return static_cast<webrtc::VideoTrackInterface*>(session.listener.track(consumerId));
}

// Plays a reported consumer until its first frame; answers the time from `from`, or -1.
double playUntilFirstFrame(Session& b, const std::string& consumerId, Clock::time_point from)
{
    FrameProbe frames;
    videoTrackOf(b, consumerId)->AddOrUpdateSink(&frames, rtc::VideoSinkWants());
    b.client->resumeTrack(consumerId);
    bool got = waitUntil([&] { return frames.count() > 0; }, std::chrono::seconds(20), std::chrono::milliseconds(1));
    videoTrackOf(b, consumerId)->RemoveSink(&frames);
    return got ? ms(frames.firstFrameAt() - from) : -1;
}

std::vector<double> sendToFirstFrame(Session& a, Session& b, PatternSource& source)
{
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
        auto track = makeVideoTrack("bench-" + std::to_string(i), &source);
        json info = cameraInfo(640, 360);
        size_t before = b.listener.consumerIds().size();
        std::string producerId = a.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
        Clock::time_point sent = Clock::now();
        if (producerId.empty() || !b.listener.waitFor("onPeerMediaJoined", before + 1))
            return {};
        std::string consumerId = b.listener.consumerIds().back();
        double first = playUntilFirstFrame(b, consumerId, sent);
        if (first < 0)
            return {};
        samples.push_back(first);
        b.client->closeTrack(consumerId, false);
        a.client->closeTrack(producerId, true);
    }
    return samples;
}

std::vector<double> backToBackConsumes(Session& a, Session& b, RoomServer& server, PatternSource& source)
{
    auto track = makeVideoTrack("bench-back-to-back", &source);
    json info = cameraInfo(640, 360);
    size_t before = b.listener.consumerIds().size();
    std::string producerId = a.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
    if (producerId.empty() || !b.listener.waitFor("onPeerMediaJoined", before + 1))
        return {};
    // The announcement's own consumer plays once; every later one follows it at once.
    if (playUntilFirstFrame(b, b.listener.consumerIds().back(), Clock::now()) < 0)
        return {};
    b.client->closeTrack(b.listener.consumerIds().back(), true);
    std::vector<double> samples;
    json entry{{"id", producerId}, {"appData", info}};
    for (int i = 0; i < kRuns; ++i) {
        size_t count = b.listener.consumerIds().size();
        server.control("/notify", {{"roomId", kRoom}, {"peerId", "B"}, {"method", "newProducers"}, {"data", json::array({entry})}});
        if (!b.listener.waitFor("onPeerMediaJoined", count + 1))
            return {};
        Clock::time_point consumed = Clock::now();
        std::string consumerId = b.listener.consumerIds().back();
        double first = playUntilFirstFrame(b, consumerId, consumed);
        if (first < 0)
            return {};
        samples.push_back(first);
        b.client->closeTrack(consumerId, true);
    }
    a.client->closeTrack(producerId, true);
    return samples;
}

struct CpuFigures {
    double ours{-1}, ffmpeg{-1}, bitsPerSecond{0};
};

// Bytes the SFU has received for the producer, or a negative value.
double receivedBytes(RoomServer& server, const std::string& producerId)
{
    json reply = server.control("/producer-stats", {{"roomId", kRoom}, {"peerId", "A"}, {"producerId", producerId}});
    double bytes = -1;
    for (const json& entry : reply.value("stats", json::array()))
        if (entry.value("type", "") == "inbound-rtp")
            bytes = std::max(bytes, entry.value("byteCount", 0.0));
    return bytes;
}

CpuFigures cpu720p(Session& a, RoomServer& server)
{
    CpuFigures figures;
    auto source = rtc::make_ref_counted<PatternSource>(1280, 720, Pattern::moving(128));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double sourceAlone = cpuPerSecond(kCpuWindow);

    auto track = makeVideoTrack("bench-720p", source.get());
    json info = cameraInfo(1280, 720);
    std::string producerId = a.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
    if (producerId.empty())
        return figures;
    std::this_thread::sleep_for(kRampUp);
    double bytesBefore = receivedBytes(server, producerId);
    Clock::time_point start = Clock::now();
    double publishing = cpuPerSecond(kCpuWindow);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double bytesAfter = receivedBytes(server, producerId);
    a.client->closeTrack(producerId, true);
    figures.ours = publishing - sourceAlone;
    if (bytesBefore >= 0 && bytesAfter > bytesBefore)
        figures.bitsPerSecond = (bytesAfter - bytesBefore) * 8 / seconds;

    if (figures.bitsPerSecond > 0) {
        FfmpegVp8Encoder ffmpeg(1280, 720, 30, static_cast<int>(figures.bitsPerSecond));
        if (ffmpeg.started()) {
            static_cast<webrtc::VideoTrackSourceInterface*>(source.get())->AddOrUpdateSink(&ffmpeg, rtc::VideoSinkWants());
            std::this_thread::sleep_for(kCpuWindow);
            static_cast<webrtc::VideoTrackSourceInterface*>(source.get())->RemoveSink(&ffmpeg);
            long frames = ffmpeg.frames();
            double cpu = ffmpeg.finish();
            if (cpu >= 0 && frames > 0)
                figures.ffmpeg = cpu / (frames / 30.0);
        }
    }
    source->stop();
    return figures;
}

void report(const char* what, const std::vector<double>& samples)
{
    std::printf("%-58s median %7.1f ms (min %.1f, max %.1f) of %zu\n", what, median(samples),
                *std::min_element(samples.begin(), samples.end()),
                *std::max_element(samples.begin(), samples.end()), samples.size());
}

struct MediaFigures {
    std::vector<double> firstFrames, backToBack;
    CpuFigures cpu;
};

// Everything that needs the room server and the sessions; they are gone when it returns, so that
// nothing they print at their end comes after the figures.
bool measure(MediaFigures& figures)
{
    RoomServer server(roomServerArgs());
    if (!server.ready())
        return false;
    Session a, b;
    if (joinAndWait(a, server.url(), kRoom, "A") != 0 || joinAndWait(b, server.url(), kRoom, "B") != 0) {
        std::fprintf(stderr, "join failed\n");
        return false;
    }

    // A microphone stays published throughout: the send transport's first media section is never
    // the one that closes between runs.
    auto mic = makeAudioTrack("bench-mic");
    json micInfo{{"dn", "test microphone"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", "A"}};
    if (a.client->sendTrack(mic.get(), micInfo, nullptr, nullptr, nullptr).empty())
        return false;
    b.listener.waitFor("onPeerMediaJoined");

    auto source = rtc::make_ref_counted<PatternSource>(640, 360, Pattern::moving(128));
    figures.firstFrames = sendToFirstFrame(a, b, *source);
    if (!figures.firstFrames.empty())
        figures.backToBack = backToBackConsumes(a, b, server, *source);
    source->stop();
    if (figures.firstFrames.empty() || figures.backToBack.empty()) {
        std::fprintf(stderr, "a publish or consume did not reach its first frame\n");
        return false;
    }
    figures.cpu = cpu720p(a, server);
    return true;
}

} // namespace

int main()
{
    useTestAudioDevice();
    startSdkOnce();
    MediaFigures figures;
    if (!measure(figures))
        return 1;
    const CpuFigures& cpu = figures.cpu;
    report("sendTrack returned -> first decoded frame at the other peer", figures.firstFrames);
    report("back-to-back consume of one producer -> first decoded frame", figures.backToBack);
    std::printf("CPU per second, 1280x720 30 fps moving camera published: ours %.3f s, ffmpeg libvpx %.3f s "
                "at %.0f bit/s (ratio %.2f)\n",
                cpu.ours, cpu.ffmpeg, cpu.bitsPerSecond,
                cpu.ffmpeg > 0 ? cpu.ours / cpu.ffmpeg : 0.0);
    std::printf("{\"send_to_first_frame_ms\": %.1f, \"back_to_back_consume_ms\": %.1f, \"cpu_720p30_s_per_s\": %.3f, "
                "\"ffmpeg_720p30_s_per_s\": %.3f, \"cpu_720p30_vs_ffmpeg\": %.2f, \"bitrate_720p30_bps\": %.0f}\n",
                median(figures.firstFrames), median(figures.backToBack), cpu.ours, cpu.ffmpeg,
                cpu.ffmpeg > 0 ? cpu.ours / cpu.ffmpeg : 0.0, cpu.bitsPerSecond);
    std::fflush(stdout);
    return 0;
}
