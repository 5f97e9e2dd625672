// Sequential protoo request round trips per second over ws on loopback against the real protoo
// server, ours beside the npm protoo-client under Node against the same server in the same run.
// Goal: ours at least 1.5 x the Node client's, both ways. The last line is one JSON object:
// roundtrip_node_per_s, roundtrip_sync_per_s, roundtrip_async_per_s, roundtrip_sync_vs_node,
// roundtrip_async_vs_node.
//
//   protoo_roundtrip_bench [count]   (default 5000 requests per run, 3 runs each, best kept)
//
// Ours is measured two ways: requestSync from an application thread (the request crosses to the
// client thread through the work queue and the answer comes back through a future), and requests
// chained from each response callback on the client thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <functional>
#include <regex>
#include <string>

#include "child_process.h"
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
        client.onConnect([this](int status) { signal(status == 0 ? 1 : -1); });
        client.onClose([this] { signal(2); });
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

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int warmup = 500;
    const int runs = 3;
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
    double bestNode = 0, bestSync = 0, bestChained = 0;
    {
        OurClient ours(url);
        MivoClientPri::postProtooConnect(&ours.client);
        if (!ours.waitState(1)) {
            std::fprintf(stderr, "could not connect\n");
            return 1;
        }
        for (int run = 0; run < runs; ++run) {
            bestNode = std::max(bestNode, nodeRate(url, warmup, count));
            bestSync = std::max(bestSync, syncRate(ours.client, warmup, count));
            bestChained = std::max(bestChained, chainedRate(ours.client, count));
        }
        MivoClientPri::sendUVAsyncMsg(new UVAsyncMsg("close", &ours.session, std::string()));
        ours.waitState(2);
        MivoClientPri::stopClientThread();
        MivoClientPri::joinClientThread();
    }
    std::printf("protoo_roundtrip: %d sequential requests per run, best of %d runs\n", count, runs);
    std::printf("  node protoo-client          %9.0f round trips/s\n", bestNode);
    std::printf("  ours, requestSync           %9.0f round trips/s  ratio %.2f x\n", bestSync, bestSync / bestNode);
    std::printf("  ours, chained in callbacks  %9.0f round trips/s  ratio %.2f x\n", bestChained,
                bestChained / bestNode);
    std::printf("  goal: ratio at least 1.50 x\n");
    std::printf("{\"roundtrip_node_per_s\": %.0f, \"roundtrip_sync_per_s\": %.0f, \"roundtrip_async_per_s\": %.0f, "
                "\"roundtrip_sync_vs_node\": %.2f, \"roundtrip_async_vs_node\": %.2f}\n",
                bestNode, bestSync, bestChained, bestSync / bestNode, bestChained / bestNode);
    return 0;
}
