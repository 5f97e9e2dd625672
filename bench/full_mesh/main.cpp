// A full mesh on the room server (its default spread of a room over a worker per core), loopback:
// N peers in one room, each a process of its own (this program started with --peer, as N
// applications would be) that joins and then publishes a microphone and a 320x180 30 fps moving
// camera, and plays every remote track as it is reported; each peer starts once the one before it
// has published. Measured: the time from the last join's report to the moment every peer has
// decoded video from every other (the clock is the machine's monotonic clock, shared by the
// processes), then each peer's CPU time per second and resident memory with the mesh complete.
//
//   bench_full_mesh [peer count ...]   (default: 12, then 16; a fresh server for each)
//
// The last line is one JSON object with, for each count N: full_mesh_N_ms (goal for 16: <= 1500),
// slowest_track_N_ms (report of a track's consumer -> its first frame, the slowest of all),
// tracks_over_1s_N, cpu_per_peer_N_s_per_s and memory_per_peer_N_mb (medians over the peers).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include "child_process.h"
#include "media_probes.h"
#include "process_usage.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using namespace zorva::bench;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<int> kDefaultPeerCounts{12, 16};
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr auto kMeshTimeout = std::chrono::seconds(60);
constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kCpuWindow = std::chrono::seconds(5);
// A peer process stays this long at most after its figures (the orchestrator stops it sooner).
constexpr auto kPeerLifetime = std::chrono::seconds(120);

double msOf(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One peer: its session, its published tracks and the remote video tracks it plays.
class MeshPeer {
public:
    explicit MeshPeer(std::string id) : m_id(std::move(id)) { m_client->setListener(&m_listener); }

    bool join(const std::string& url, const std::string& room)
    {
        m_client->joinRoom(url, room, m_id);
        return m_listener.waitFor("onRoomJoined", 1, 30000) &&
               m_listener.eventsStartingWith("onRoomJoined").back() == "onRoomJoined 0";
    }

    bool publish()
    {
        m_camera = rtc::make_ref_counted<PatternSource>(kWidth, kHeight, Pattern::moving(128));
        m_video = makeVideoTrack("camera-" + m_id, m_camera.get());
        m_audio = makeAudioTrack("mic-" + m_id);
        json mic{{"dn", "test microphone"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", m_id}};
        json camera{{"dn", "pattern"}, {"dt", "camera"}, {"h", kHeight}, {"kind", "video"}, {"peerId", m_id}, {"w", kWidth}};
        return !m_client->sendTrack(m_audio.get(), mic, nullptr, nullptr, nullptr).empty() &&
               !m_client->sendTrack(m_video.get(), camera, nullptr, nullptr, nullptr).empty();
    }

    // Starts playing every newly reported remote track, as an application's startPlay would.
    void playNewTracks()
    {
        for (const std::string& consumerId : m_listener.consumerIds()) {
            if (!m_seen.insert(consumerId).second)
                continue;
            Clock::time_point reported = Clock::now();
            if (m_listener.trackInfo(consumerId).value("kind", "") == "video") {
                auto probe = std::make_unique<FrameProbe>();
                videoTrack(consumerId)->AddOrUpdateSink(probe.get(), rtc::VideoSinkWants());
                m_playing[consumerId] = {std::move(probe), reported};
            }
            m_client->resumeTrack(consumerId);
        }
    }

    int decoding() const
    {
        int n = 0;
        for (const auto& [id, entry] : m_playing)
            n += entry.first->count() > 0 ? 1 : 0;
        return n;
    }

    Clock::time_point lastFirstFrame() const
    {
        Clock::time_point last{};
        for (const auto& [id, entry] : m_playing)
            last = std::max(last, entry.first->firstFrameAt());
        return last;
    }

    // The longest wait of a track from its report to its first frame, and how many waited over a second.
    std::pair<double, int> slowestTracks() const
    {
        double slowest = 0;
        int overASecond = 0;
        for (const auto& [id, entry] : m_playing) {
            double wait = ms(entry.first->firstFrameAt() - entry.second);
            slowest = std::max(slowest, wait);
            overASecond += wait > 1000 ? 1 : 0;
        }
        return {slowest, overASecond};
    }

    size_t reported() const { return m_listener.consumerIds().size(); }

private:
    webrtc::VideoTrackInterface* videoTrack(const std::string& consumerId)
    {
        return static_cast<webrtc::VideoTrackInterface*>(m_listener.track(consumerId));
    }

    std::string m_id;
    RecordingListener m_listener;
    std::unique_ptr<zorva::MivoClient> m_client = std::make_unique<zorva::MivoClient>();
    rtc::scoped_refptr<PatternSource> m_camera;
    rtc::scoped_refptr<webrtc::VideoTrackInterface> m_video;
    rtc::scoped_refptr<webrtc::AudioTrackInterface> m_audio;
    std::map<std::string, std::pair<std::unique_ptr<FrameProbe>, Clock::time_point>> m_playing;
    std::set<std::string> m_seen;
};

// The --peer process: prints "joined T", then "mesh T_LAST_FIRST_FRAME SLOWEST OVER_1S", then
// "usage CPU_S_PER_S RSS_MB", and stays in the room until it is stopped. The process ends without
// tearing the session down: it is stopped by a signal.
int runPeer(const std::string& url, const std::string& room, const std::string& peerId, int peers)
{
    // A peer never outlives the benchmark that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 1;
    useTestAudioDevice();
    startSdkOnce();
    auto* peer = new MeshPeer(peerId);
    if (!peer->join(url, room)) {
        std::printf("failed join\n");
        return 1;
    }
    std::printf("joined %.3f\n", msOf(Clock::now()));
    std::fflush(stdout);
    if (!peer->publish()) {
        std::printf("failed publish\n");
        return 1;
    }
    std::printf("published\n");
    std::fflush(stdout);
    Clock::time_point deadline = Clock::now() + kMeshTimeout;
    while (peer->decoding() < peers - 1 && Clock::now() < deadline) {
        peer->playNewTracks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (peer->decoding() < peers - 1) {
        std::printf("failed mesh: %zu reported, %d decoding\n", peer->reported(), peer->decoding());
        return 1;
    }
    auto [slowest, overASecond] = peer->slowestTracks();
    std::printf("mesh %.3f %.1f %d\n", msOf(peer->lastFirstFrame()), slowest, overASecond);
    std::fflush(stdout);
    std::this_thread::sleep_for(kSettle);
    double cpu = cpuPerSecond(kCpuWindow);
    std::printf("usage %.4f %.1f\n", cpu, residentBytes() / (1024.0 * 1024.0));
    std::fflush(stdout);
    std::this_thread::sleep_for(kPeerLifetime);
    return 0;
}

std::string ownPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

double numberAfter(const std::string& output, const std::string& word, int index = 0)
{
    std::smatch match;
    std::regex line("(^|\n)" + word + " ([-0-9.]+)(?: ([-0-9.]+))?(?: ([-0-9.]+))?");
    if (!std::regex_search(output, match, line))
        return -1;
    return std::stod(match[2 + index]);
}

struct MeshFigures {
    double meshMs = 0, slowestMs = 0, cpu = 0, memoryMb = 0;
    int overASecond = 0;
};

// One mesh of the given size on a fresh server; false on failure.
bool runMesh(int count, MeshFigures& figures)
{
    RoomServer server(spreadRoomServerArgs());
    if (!server.ready())
        return false;
    const std::string room = "bench-mesh-" + std::to_string(count);
    // Peers come one after another: each starts once the one before it has published.
    std::vector<std::unique_ptr<ChildProcess>> peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{ownPath(), "--peer", server.url(), room, "peer-" + std::to_string(i),
                                     std::to_string(count)},
            std::vector<std::string>{}, false));
        if (!peers.back()->waitForLine(std::regex("^(published|failed).*"), std::chrono::seconds(30)) ||
            peers.back()->output().find("failed") != std::string::npos) {
            std::fprintf(stderr, "peer %d did not publish:\n%s\n", i, peers.back()->output().c_str());
            return false;
        }
    }

    std::vector<double> cpu, memory;
    double lastJoin = 0, lastFirstFrame = 0;
    for (auto& peer : peers) {
        if (!peer->waitForLine(std::regex("^(usage|failed).*"), kMeshTimeout + std::chrono::seconds(30))) {
            std::fprintf(stderr, "a peer did not finish:\n%s\n", peer->output().c_str());
            return false;
        }
        std::string output = peer->output();
        if (output.find("failed") != std::string::npos) {
            std::fprintf(stderr, "a peer failed:\n%s\n", output.c_str());
            return false;
        }
        lastJoin = std::max(lastJoin, numberAfter(output, "joined"));
        lastFirstFrame = std::max(lastFirstFrame, numberAfter(output, "mesh"));
        figures.slowestMs = std::max(figures.slowestMs, numberAfter(output, "mesh", 1));
        figures.overASecond += static_cast<int>(numberAfter(output, "mesh", 2));
        cpu.push_back(numberAfter(output, "usage"));
        memory.push_back(numberAfter(output, "usage", 1));
    }
    figures.meshMs = lastFirstFrame - lastJoin;
    figures.cpu = median(cpu);
    figures.memoryMb = median(memory);
    std::printf("%d peers (a process each), each publishing a microphone and a %dx%d 30 fps moving camera, loopback\n",
                count, kWidth, kHeight);
    std::printf("  last join -> every peer has decoded video from every other: %.0f ms\n", figures.meshMs);
    std::printf("  slowest track (reported -> first frame): %.0f ms; tracks over one second: %d of %d\n",
                figures.slowestMs, figures.overASecond, count * (count - 1));
    std::printf("  per peer (median): CPU %.3f s per second, resident memory %.1f MB\n", figures.cpu,
                figures.memoryMb);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--peer")
        return runPeer(argv[2], argv[3], argv[4], std::atoi(argv[5]));

    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        int count = std::atoi(argv[i]);
        if (count < 2) {
            std::fprintf(stderr, "usage: %s [peer count >= 2 ...]\n", argv[0]);
            return 2;
        }
        counts.push_back(count);
    }
    if (counts.empty())
        counts = kDefaultPeerCounts;

    std::string json;
    for (int count : counts) {
        MeshFigures figures;
        if (!runMesh(count, figures))
            return 1;
        const std::string n = std::to_string(count);
        char part[512];
        std::snprintf(part, sizeof(part),
                      "%s\"full_mesh_%s_ms\": %.0f, \"slowest_track_%s_ms\": %.0f, \"tracks_over_1s_%s\": %d, "
                      "\"cpu_per_peer_%s_s_per_s\": %.3f, \"memory_per_peer_%s_mb\": %.1f",
                      json.empty() ? "" : ", ", n.c_str(), figures.meshMs, n.c_str(), figures.slowestMs, n.c_str(),
                      figures.overASecond, n.c_str(), figures.cpu, n.c_str(), figures.memoryMb);
        json += part;
    }
    std::printf("{%s}\n", json.c_str());
    return 0;
}
