// Time from joinRoom to onRoomJoined(0) against the room server on loopback: first joins of new
// sessions over ws and over wss (interleaved, median of 40 each, to one server process that serves
// both, so that only the transport differs), and rejoins of one session (device reused), beside
// the server's own handling time of the same join: its handling of the WebSocket upgrade and of
// the four requests, as its log gives them.
// The wss joins trust the system's whole trust store plus the test CA, as an application would.
// Beside them, the floor of their first step: one upgrade over ws and over wss from a bare blocking
// client (BareUpgrade), interleaved with the joins, so that what TLS costs the join can be set
// against what it costs any client of this server.
// The last line is one JSON object: join_ws_ms, join_wss_ms, join_wss_vs_ws (goal <= 1.3),
// server_handling_ms, join_over_server (goal <= 2.5), rejoin_ws_ms, the same comparison against
// the request handlers alone (server_request_handling_ms, join_over_request_handling), and
// join_wss_extra_ms (wss join less ws join) beside bare_ws_upgrade_ms, bare_wss_upgrade_ms and
// bare_wss_extra_ms, and join_wss_extra_vs_bare (goal <= 1.25): what wss adds to the join over
// what it adds to the bare client's upgrade, each the median of its per-round differences (a
// round is one join and one upgrade of each kind, back to back).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "bare_upgrade.h"
#include "mivo/mivo_client.h"
#include "room_server.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 40;

class TimingListener : public RecordingListener {
public:
    void onRoomJoined(int code) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_joinedAt = Clock::now();
        }
        RecordingListener::onRoomJoined(code);
    }
    Clock::time_point joinedAt()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_joinedAt;
    }

private:
    std::mutex m_mutex;
    Clock::time_point m_joinedAt;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Joins once; answers the client-side time in ms, or a negative value on failure.
double timedJoin(zorva::MivoClient& client, TimingListener& listener, const std::string& url,
                 const std::string& peer)
{
    size_t before = listener.eventsStartingWith("onRoomJoined").size();
    Clock::time_point start = Clock::now();
    client.joinRoom(url, "bench-room", peer);
    if (!listener.waitFor("onRoomJoined", before + 1, 20000) ||
        listener.eventsStartingWith("onRoomJoined").back() != "onRoomJoined 0")
        return -1;
    double ms = std::chrono::duration<double, std::milli>(listener.joinedAt() - start).count();
    size_t exits = listener.eventsStartingWith("onRoomExited").size();
    client.exitRoom();
    listener.waitFor("onRoomExited", exits + 1, 20000);
    return ms;
}

struct ServerHandling {
    double requestsMs = 0;
    double upgradeMs = 0;
};

// The server's handling times of the peer's join, once its log (read from the server's pipe, a
// little after the replies) shows the last of its requests.
ServerHandling serverHandling(const RoomServer& server, const std::string& peer)
{
    waitUntil([&] {
        std::vector<std::string> methods = server.methodsOf(peer);
        return std::find(methods.begin(), methods.end(), "join") != methods.end();
    },
              std::chrono::seconds(5));
    return ServerHandling{server.handlingMsOf(peer), server.upgradeMsOf(peer)};
}

struct Runs {
    std::vector<double> client, requests, server;

    void add(double clientMs, const ServerHandling& handling)
    {
        client.push_back(clientMs);
        requests.push_back(handling.requestsMs);
        server.push_back(handling.requestsMs + handling.upgradeMs);
    }
};

void report(const char* what, const Runs& runs)
{
    double c = median(runs.client), s = median(runs.server), r = median(runs.requests);
    std::printf("%-34s client %6.2f ms   server handling %5.2f ms (requests %5.2f)   client/server %5.2f\n",
                what, c, s, r, s > 0 ? c / s : 0.0);
}

constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test CA and a server certificate, and a trust file that holds the system's store followed by
// that CA; the process trusts that file. Answers the folder, or empty on failure.
std::string trustTestCaBesideSystemStore()
{
    std::string dir = makeTempDir("bench-join-certs");
    if (runCommand(sourceDir() + "/scripts/make-certs " + dir + " >/dev/null") != 0)
        return "";
    std::string system = readFile(kSystemTrustStore);
    if (system.empty())
        return "";
    std::ofstream(dir + "/trust.pem", std::ios::binary) << system << readFile(dir + "/ca.pem");
    setenv("SSL_CERT_FILE", (dir + "/trust.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", "/etc/ssl/certs", 1);
    return dir;
}

// One first join of a new session to the server at url; false on failure.
bool firstJoin(RoomServer& server, const std::string& url, const std::string& peer, Runs& runs)
{
    TimingListener listener;
    zorva::MivoClient client;
    client.setListener(&listener);
    double ms = timedJoin(client, listener, url, peer);
    if (ms < 0) {
        std::fprintf(stderr, "join of %s failed\n", peer.c_str());
        return false;
    }
    runs.add(ms, serverHandling(server, peer));
    return true;
}

struct JoinFigures {
    Runs first, secure, rejoin;
    std::vector<double> bareWs, bareWss;
};

int portOf(const std::string& url)
{
    return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

// One bare upgrade of each kind; false on failure.
bool bareUpgrades(BareUpgrade& bare, const std::string& ws, const std::string& wss, int i, JoinFigures& figures)
{
    double plain = bare.upgradeMs(portOf(ws), false, "bench-bare", "bare-ws-" + std::to_string(i));
    double secure = bare.upgradeMs(portOf(wss), true, "bench-bare", "bare-wss-" + std::to_string(i));
    if (plain < 0 || secure < 0) {
        std::fprintf(stderr, "bare upgrade %d failed\n", i);
        return false;
    }
    figures.bareWs.push_back(plain);
    figures.bareWss.push_back(secure);
    return true;
}

// Everything that needs the servers and the sessions; they are gone when it returns, so that
// nothing they print at their end comes after the figures.
bool measure(const std::string& certs, JoinFigures& figures)
{
    RoomServer server(roomServerArgs(
        {"--cert", certs + "/server.pem", "--key", certs + "/server.key", "--plain-port", "0"}));
    if (!server.ready() || server.plainUrl().empty()) {
        std::fprintf(stderr, "room server did not start\n");
        return false;
    }
    const std::string& ws = server.plainUrl();
    const std::string& wss = server.url();
    // Untimed: the process's first connection of each kind.
    Runs warmup;
    BareUpgrade bare;
    JoinFigures bareWarmup;
    if (!firstJoin(server, ws, "warmup-ws", warmup) || !firstJoin(server, wss, "warmup-wss", warmup) ||
        !bareUpgrades(bare, ws, wss, -1, bareWarmup))
        return false;
    for (int i = 0; i < kRuns; ++i) {
        if (!firstJoin(server, ws, "first-" + std::to_string(i), figures.first) ||
            !firstJoin(server, wss, "secure-" + std::to_string(i), figures.secure) ||
            !bareUpgrades(bare, ws, wss, i, figures))
            return false;
    }

    TimingListener listener;
    zorva::MivoClient client;
    client.setListener(&listener);
    if (timedJoin(client, listener, ws, "rejoin-warmup") < 0)
        return false;
    for (int i = 0; i < kRuns; ++i) {
        std::string peer = "rejoin-" + std::to_string(i);
        double ms = timedJoin(client, listener, ws, peer);
        if (ms < 0) {
            std::fprintf(stderr, "rejoin %d failed\n", i);
            return false;
        }
        figures.rejoin.add(ms, serverHandling(server, peer));
    }
    return true;
}

} // namespace

int main()
{
    std::string certs = trustTestCaBesideSystemStore();
    if (certs.empty()) {
        std::fprintf(stderr, "could not make the test certificates and trust file\n");
        return 1;
    }
    startSdkOnce();
    JoinFigures figures;
    if (!measure(certs, figures))
        return 1;
    const Runs& first = figures.first;
    const Runs& secure = figures.secure;
    std::printf("join to onRoomJoined(0), median of %d, loopback\n", kRuns);
    report("first join over ws", first);
    report("first join over wss (system store)", secure);
    report("rejoin over ws (device reused)", figures.rejoin);
    double wsMs = median(first.client), wssMs = median(secure.client), serverMs = median(first.server);
    double requestsMs = median(first.requests);
    double bareWsMs = median(figures.bareWs), bareWssMs = median(figures.bareWss);
    std::vector<double> joinExtras, bareExtras;
    for (size_t i = 0; i < first.client.size(); ++i) {
        joinExtras.push_back(secure.client[i] - first.client[i]);
        bareExtras.push_back(figures.bareWss[i] - figures.bareWs[i]);
    }
    double joinExtraMs = median(joinExtras), bareExtraMs = median(bareExtras);
    std::printf("bare client's upgrade: ws %.2f ms, wss %.2f ms (wss adds %.2f ms; to the join it adds %.2f ms)\n",
                bareWsMs, bareWssMs, bareWssMs - bareWsMs, wssMs - wsMs);
    std::printf("per round, wss adds %.2f ms to the join and %.2f ms to the bare upgrade (medians): %.2f x\n",
                joinExtraMs, bareExtraMs, joinExtraMs / bareExtraMs);
    std::printf("{\"join_ws_ms\": %.2f, \"join_wss_ms\": %.2f, \"join_wss_vs_ws\": %.2f, "
                "\"server_handling_ms\": %.2f, \"join_over_server\": %.2f, \"rejoin_ws_ms\": %.2f, "
                "\"server_request_handling_ms\": %.2f, \"join_over_request_handling\": %.2f, "
                "\"join_wss_extra_ms\": %.2f, \"bare_ws_upgrade_ms\": %.2f, \"bare_wss_upgrade_ms\": %.2f, "
                "\"bare_wss_extra_ms\": %.2f, \"join_wss_extra_vs_bare\": %.2f}\n",
                wsMs, wssMs, wssMs / wsMs, serverMs, wsMs / serverMs, median(figures.rejoin.client),
                requestsMs, wsMs / requestsMs, wssMs - wsMs, bareWsMs, bareWssMs, bareWssMs - bareWsMs,
                joinExtraMs / bareExtraMs);
    std::fflush(stdout);
    return 0;
}
