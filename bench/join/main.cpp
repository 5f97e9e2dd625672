// Time from joinRoom to onRoomJoined(0) against the room server on loopback: first joins (the
// device is loaded) and rejoins of one session (device reused), median of 20 each, beside the
// sum of the server's own handling times of the same requests.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "mivo/mivo_client.h"
#include "room_server.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;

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
double timedJoin(zorva::MivoClient& client, TimingListener& listener, RoomServer& server,
                 const std::string& peer)
{
    size_t before = listener.eventsStartingWith("onRoomJoined").size();
    Clock::time_point start = Clock::now();
    client.joinRoom(server.url(), "bench-room", peer);
    if (!listener.waitFor("onRoomJoined", before + 1, 20000) ||
        listener.eventsStartingWith("onRoomJoined").back() != "onRoomJoined 0")
        return -1;
    double ms = std::chrono::duration<double, std::milli>(listener.joinedAt() - start).count();
    size_t exits = listener.eventsStartingWith("onRoomExited").size();
    client.exitRoom();
    listener.waitFor("onRoomExited", exits + 1, 20000);
    return ms;
}

// The server's handling time of the peer's join requests, once its log (read from the server's
// pipe, a little after the replies) shows the last of them.
double serverHandlingMs(const RoomServer& server, const std::string& peer)
{
    waitUntil([&] {
        std::vector<std::string> methods = server.methodsOf(peer);
        return std::find(methods.begin(), methods.end(), "join") != methods.end();
    }, std::chrono::seconds(5));
    return server.handlingMsOf(peer);
}

void report(const char* what, const std::vector<double>& client, const std::vector<double>& server)
{
    double c = median(client), s = median(server);
    std::printf("%-34s client %8.2f ms   server handling %7.2f ms   client/server %5.2f\n", what,
                c, s, s > 0 ? c / s : 0.0);
}

} // namespace

int main()
{
    startSdkOnce();
    RoomServer server(roomServerArgs());
    if (!server.ready()) {
        std::fprintf(stderr, "room server did not start\n");
        return 1;
    }

    std::vector<double> firstClient, firstServer;
    for (int i = 0; i < kRuns; ++i) {
        TimingListener listener;
        zorva::MivoClient client;
        client.setListener(&listener);
        std::string peer = "first-" + std::to_string(i);
        double ms = timedJoin(client, listener, server, peer);
        if (ms < 0) {
            std::fprintf(stderr, "join %d failed\n", i);
            return 1;
        }
        firstClient.push_back(ms);
        firstServer.push_back(serverHandlingMs(server, peer));
    }

    std::vector<double> rejoinClient, rejoinServer;
    TimingListener listener;
    zorva::MivoClient client;
    client.setListener(&listener);
    if (timedJoin(client, listener, server, "rejoin-warmup") < 0)
        return 1;
    for (int i = 0; i < kRuns; ++i) {
        std::string peer = "rejoin-" + std::to_string(i);
        double ms = timedJoin(client, listener, server, peer);
        if (ms < 0) {
            std::fprintf(stderr, "rejoin %d failed\n", i);
            return 1;
        }
        rejoinClient.push_back(ms);
        rejoinServer.push_back(serverHandlingMs(server, peer));
    }

    std::printf("join to onRoomJoined(0), median of %d, loopback\n", kRuns);
    report("first join (device load)", firstClient, firstServer);
    report("rejoin (device reused)", rejoinClient, rejoinServer);
    return 0;
}
