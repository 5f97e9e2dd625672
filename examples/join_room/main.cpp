// Joins a room on a room server and prints what happens, until the room is left (Ctrl-C, or the
// time given with --seconds).
//
//   join_room [--package-name N] [--app-id I] [--app-key K] [--seconds S] [--debug] URL ROOM PEER

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "mivo/mivo_client.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int)
{
    g_stop = true;
}

// Prints every report of the session.
class PrintingListener : public zorva::MivoClientListener {
public:
    void onRoomJoined(int code) override
    {
        print("joined: %d", code);
        if (code != 0)
            g_stop = true;
    }
    void onMessage(json data) override { print("message: %s", data.dump().c_str()); }
    void onPeerMediaJoined(std::string consumerId, const json& appData,
                           webrtc::MediaStreamTrackInterface*) override
    {
        print("peer media joined: %s %s", consumerId.c_str(), appData.dump().c_str());
    }
    void onPeerMediaExited(std::string consumerId) override
    {
        print("peer media exited: %s", consumerId.c_str());
    }
    void onMediaEnable(std::string kind) override { print("publishing allowed: %s", kind.c_str()); }
    void onMediaDisable() override { print("publishing withdrawn"); }
    void onNetworkScore(int score) override { print("network score: %d", score); }
    void onPeerTotalNum(int num) override { print("peers in the room: %d", num); }
    void onRoomExited() override
    {
        print("room exited");
        exited = true;
        g_stop = true;
    }

    std::atomic<bool> exited{false};

private:
    template <typename... Args>
    void print(const char* format, Args... args)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::printf(format, args...);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::mutex m_mutex;
};

int usage()
{
    std::fprintf(stderr, "usage: join_room [--package-name N] [--app-id I] [--app-key K] "
                         "[--seconds S] [--debug] URL ROOM PEER\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string packageName = "com.zorva.demo", appId = "zorva-demo", appKey = "zorva-demo-key";
    int seconds = 0;
    bool debug = false;
    std::string positional[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--package-name") {
            if (!value(packageName))
                return usage();
        } else if (arg == "--app-id") {
            if (!value(appId))
                return usage();
        } else if (arg == "--app-key") {
            if (!value(appKey))
                return usage();
        } else if (arg == "--seconds") {
            if (!value(number))
                return usage();
            seconds = std::atoi(number.c_str());
        } else if (arg == "--debug") {
            debug = true;
        } else if (count < 3 && arg.rfind("--", 0) != 0) {
            positional[count++] = arg;
        } else {
            return usage();
        }
    }
    if (count != 3)
        return usage();

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    zorva::MivoClient::logEnable(debug);
    zorva::MivoClient::init(packageName, appId, appKey);
    PrintingListener listener;
    {
        zorva::MivoClient session;
        session.setListener(&listener);
        session.joinRoom(positional[0], positional[1], positional[2]);

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!g_stop && (seconds == 0 || std::chrono::steady_clock::now() < deadline))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

        if (session.isJoined()) {
            session.exitRoom();
            for (int i = 0; i < 100 && !listener.exited; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    zorva::MivoClient::cleanup();
    return 0;
}
