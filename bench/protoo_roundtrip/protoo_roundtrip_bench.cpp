// Sequential protoo request round trips per second over ws on loopback against the real protoo
// server, ours beside the npm protoo-client under Node against the same server in the same run,
// first on the machine as it is, then with as many busy loops as the machine has cores running
// beside both clients (started and stopped here). Goals: ours at least 1.5 x the Node client's on
// a quiet machine, both ways, and requestSync at least 1.0 x Node's under the busy loops.
// The last line is one JSON object: roundtrip_node_per_s, roundtrip_sync_per_s,
// roundtrip_async_per_s, roundtrip_sync_vs_node, roundtrip_async_vs_node,
// roundtrip_node_loaded_per_s, roundtrip_sync_loaded_per_s, roundtrip_sync_vs_node_loaded,
// busy_loops.
//
//   protoo_roundtrip_bench [count]   (default 5000 requests per run; the loaded runs make
//                                     half as many)
//
// Ours is measured two ways: requestSync from an application thread (the request crosses to the
// client thread through the work queue and the answer comes back through a future), and requests
// chained from each response callback on the client thread. The clients take turns, run after
// run; each figure is the median of its runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "median_time.h"
#include "common/uv_async_msg.h"
#include "mivo/mivo_client_pri.h"
#include "network/protoo_client.h"
#include "ws_test_support.h"

using namespace zorva::test;
using Clock = std::chrono::steady_clock;

namespace {

std::string sourceRoot()
{
    const char* fromEnv = std::getenv("ZORVA_SOURCE_DIR");
    return fromEnv ? fromEnv : ZORVA_SOURCE_DIR_DEFAULT;
}

double nodeRate(const std::string& url, int warmup, int count)
{
    ChildProcess node({"node", sourceRoot() + "/bench/protoo_roundtrip/node_client.js", url, std::to_string(warmup),
                       std::to_string(count)},
                      {}, false);
    auto line = node.waitForLine(std::regex("node-roundtrip ([0-9]+) ([0-9.e+-]+)"), std::chrono::seconds(120));
    if (!line) {
        std::fprintf(stderr, "node client failed:\n%s\n", node.output().c_str());
        std::exit(1);
    }
    return std::stod((*line)[1]) / std::stod((*line)[2]);
}

struct OurClient {
    explicit OurClient(const std::string& url) : client(MivoClientPri::m_pLoop)
    {
        client.setUrl(url);
        client.setConnectCallback([this](int status) { signal(status == 0 ? 1 : -1); });
        client.setCloseCallback([this] { signal(2); });
        session.setProtooClient(&client);
    }
    void signal(int value)
    {
        std::lock_guard<std::mutex> guard(mutex);
        state = value;
        changed.notify_all();
    }
    bool waitState(int value)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return state == value; });
    }
    ProtooClient client;
    MivoClientPri session;
    std::mutex mutex;
    std::condition_variable changed;
    int state{0};
};

double syncRate(ProtooClient& client, int warmup, int count)
{
    auto once = [&](int i) {
        ProtooMsg msg;
        msg.buildRequest("echo", nlohmann::json{{"i", i}});
        client.requestSync(msg);
    };
    for (int i = 0; i < warmup; ++i) {
        once(i);
    }
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        once(i);
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double chainedRate(ProtooClient& client, int count)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int left = count;
    std::function<void()> next = [&] {
        ProtooMsg msg;
        msg.buildRequest("echo", nlohmann::json{{"i", left}});
        client.request(msg, [&](ProtooMsg&) {
            if (--left > 0) {
                next();
                return;
            }
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            finished.notify_all();
        });
    };
    auto start = Clock::now();
    next();
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// Threads that keep every core busy until they are stopped (each its own loop, no shared writes).
class BusyLoops {
public:
    explicit BusyLoops(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                volatile uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    spins = spins + 1;
                }
            });
        }
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    size_t size() const { return m_threads.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct Rates {
    std::vector<double> node, sync, chained;
};

// The clients in turns, run after run.
void measureRuns(const std::string& url, ProtooClient& client, int warmup, int count, int runs, bool chained,
                 Rates& rates)
{
    for (int run = 0; run < runs; ++run) {
        rates.node.push_back(nodeRate(url, warmup, count));
        rates.sync.push_back(syncRate(client, warmup, count));
        std::printf("  run %d: node %.0f/s, requestSync %.0f/s\n", run, rates.node.back(), rates.sync.back());
        if (chained) {
            rates.chained.push_back(chainedRate(client, count));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int warmup = 500;
    const int runs = 5;
    // Under the busy loops single runs vary more: more of them, so that the median settles.
    const int loadedRuns = 15;
    setenv("ZORVA_SOURCE_DIR", sourceRoot().c_str(), 0);
    ProtooTestServer server;
    if (!server.started()) {
        std::fprintf(stderr, "protoo test server did not start\n");
        return 1;
    }
    const std::string url = server.url("/?peerId=bench");
    if (!MivoClientPri::startClientThread()) {
        return 1;
    }
    const int loadedCount = std::max(count / 2, 1);
    Rates quiet, loaded;
    size_t busyLoops = 0;
    {
        OurClient ours(url);
        MivoClientPri::postProtooConnect(&ours.client);
        if (!ours.waitState(1)) {
            std::fprintf(stderr, "could not connect\n");
            return 1;
        }
        measureRuns(url, ours.client, warmup, count, runs, true, quiet);
        {
            BusyLoops busy(std::max(1u, std::thread::hardware_concurrency()));
            busyLoops = busy.size();
            measureRuns(url, ours.client, warmup / 5, loadedCount, loadedRuns, false, loaded);
        }
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("close", &ours.session, std::string()));
        ours.waitState(2);
        MivoClientPri::stopClientThread();
        MivoClientPri::joinClientThread();
    }
    using zorva::bench::median;
    const double node = median(quiet.node), sync = median(quiet.sync), chained = median(quiet.chained);
    const double nodeLoaded = median(loaded.node), syncLoaded = median(loaded.sync);
    std::printf("protoo_roundtrip: %d sequential requests per run, median of %d runs\n", count, runs);
    std::printf("  node protoo-client          %9.0f round trips/s\n", node);
    std::printf("  ours, requestSync           %9.0f round trips/s  ratio %.2f x\n", sync, sync / node);
    std::printf("  ours, chained in callbacks  %9.0f round trips/s  ratio %.2f x\n", chained, chained / node);
    std::printf("  goal: ratio at least 1.50 x\n");
    std::printf("with %zu busy loops beside the clients (%d requests per run, median of %d runs)\n", busyLoops,
                loadedCount, loadedRuns);
    std::printf("  node protoo-client          %9.0f round trips/s\n", nodeLoaded);
    std::printf("  ours, requestSync           %9.0f round trips/s  ratio %.2f x (goal at least 1.00 x)\n",
                syncLoaded, syncLoaded / nodeLoaded);
    std::printf("{\"roundtrip_node_per_s\": %.0f, \"roundtrip_sync_per_s\": %.0f, \"roundtrip_async_per_s\": %.0f, "
                "\"roundtrip_sync_vs_node\": %.2f, \"roundtrip_async_vs_node\": %.2f, "
                "\"roundtrip_node_loaded_per_s\": %.0f, \"roundtrip_sync_loaded_per_s\": %.0f, "
                "\"roundtrip_sync_vs_node_loaded\": %.2f, \"busy_loops\": %zu}\n",
                node, sync, chained, sync / node, chained / node, nodeLoaded, syncLoaded, syncLoaded / nodeLoaded,
                busyLoops);
    return 0;
}
