// The first join of a fresh process against a warm one: an application that builds the factory,
// calls init and joins at once, beside a join of the same process once start-up is long over.
// Each round is a process of its own (this program started with --child), which times joinRoom
// to onRoomJoined(0) for a join right after start-up, then, after a pause, for a new session's
// join; the rounds run one after another against one room server on loopback (ws), so that both
// kinds of join alternate and see the same state of the machine.
// The last line is one JSON object: first_join_ms and warm_join_ms (medians over the rounds),
// first_join_vs_warm (goal <= 1.5), rounds.
//
//   bench_first_join [rounds, default 15]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <csignal>
#include <unistd.h>

#include "child_process.h"
#include "media_probes.h"
#include "process_usage.h"
#include "session_fixture.h"

using namespace zorva::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDefaultRounds = 15;
// Start-up is long over after this: the warm join comes this long after the first one ended.
constexpr auto kWarmPause = std::chrono::milliseconds(500);
constexpr auto kChildTimeout = std::chrono::seconds(60);

// Joins a new session and answers the time to onRoomJoined(0) in ms, or a negative value.
double timedJoin(const std::string& url, const std::string& peer)
{
    Session session;
    Clock::time_point start = Clock::now();
    int code = joinAndWait(session, url, "bench-first-join", peer);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (code != 0)
        return -1;
    session.client->exitRoom();
    session.listener.waitFor("onRoomExited", 1, 20000);
    return ms;
}

// The --child process: start-up as an application does it, a join at once, a pause, a second
// join; prints "joins FIRST WARM" (or "failed").
int runChild(const std::string& url, const std::string& round)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 1;
    useTestAudioDevice(); // the audio device module, then the factory
    startSdkOnce();       // init
    double first = timedJoin(url, "first-" + round);
    std::this_thread::sleep_for(kWarmPause);
    double warm = timedJoin(url, "warm-" + round);
    if (first < 0 || warm < 0)
        std::printf("failed\n");
    else
        std::printf("joins %.3f %.3f\n", first, warm);
    std::fflush(stdout);
    zorva::MivoClient::cleanup();
    // The process ends here; its sessions are gone and nothing is left to tear down.
    _exit(0);
}

std::string ownPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child")
        return runChild(argv[2], argv[3]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : kDefaultRounds;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds > 0]\n", argv[0]);
        return 2;
    }

    RoomServer server(roomServerArgs());
    if (!server.ready()) {
        std::fprintf(stderr, "room server did not start\n");
        return 1;
    }
    std::vector<double> first, warm, ratio;
    for (int i = 0; i < rounds; ++i) {
        ChildProcess child({ownPath(), "--child", server.url(), std::to_string(i)}, {}, false);
        auto line = child.waitForLine(std::regex("^(joins ([0-9.]+) ([0-9.]+)|failed)"), kChildTimeout);
        if (!line || (*line)[2].empty()) {
            std::fprintf(stderr, "round %d failed:\n%s\n", i, child.output().c_str());
            return 1;
        }
        first.push_back(std::stod((*line)[2]));
        warm.push_back(std::stod((*line)[3]));
        ratio.push_back(first.back() / warm.back());
        child.stop();
    }
    double firstMs = zorva::bench::median(first), warmMs = zorva::bench::median(warm);
    std::printf("joinRoom to onRoomJoined(0), ws on loopback, a fresh process per round, median of %d\n", rounds);
    std::printf("  right after start-up %7.2f ms\n", firstMs);
    std::printf("  %lld ms later         %7.2f ms\n", static_cast<long long>(kWarmPause.count()), warmMs);
    std::printf("  per round, first over warm: median %.2f\n", zorva::bench::median(ratio));
    std::printf("{\"first_join_ms\": %.2f, \"warm_join_ms\": %.2f, \"first_join_vs_warm\": %.2f, \"rounds\": %d}\n",
                firstMs, warmMs, firstMs / warmMs, rounds);
    return 0;
}
