// The helper processes a test starts go with it when it dies outright: a test process that holds
// a room server (with its mediasoup worker) and a plain helper is killed with SIGKILL, and every
// one of them is gone shortly after.
//
// The test process is this program itself, started with --hold-helpers: it starts the helpers,
// prints their process ids and waits to be killed.
//
// Thread affinity: the test thread.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "room_server.h"

using namespace zorva::test;

namespace {

constexpr auto kGoneWithin = std::chrono::seconds(3);

// This program, for the test process it starts.
const char* const kSelf = "/proc/self/exe";

// The children of a process, from /proc.
std::vector<int> childrenOf(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> children;
    for (int child; file >> child;)
        children.push_back(child);
    return children;
}

// Running, as opposed to gone or a zombie that nobody reaped yet.
bool running(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end = stat.rfind(") ");
    return end != std::string::npos && stat[end + 2] != 'Z';
}

int holdHelpers()
{
    RoomServer server;
    ChildProcess sleeper({"sleep", "600"});
    if (!server.ready())
        return 1;
    std::cout << "helpers room-server=" << server.pid() << " sleep=" << sleeper.pid() << std::endl;
    pause();
    return 0;
}

TEST(HelperLifetime, HelpersOfATestProcessKilledOutrightGoWithIt)
{
    ChildProcess test({kSelf, "--hold-helpers"});
    auto line = test.waitForLine(std::regex(R"(helpers room-server=(\d+) sleep=(\d+))"));
    ASSERT_TRUE(line) << test.output();
    const int roomServer = std::stoi((*line)[1]);
    std::vector<int> helpers{roomServer, std::stoi((*line)[2])};
    const std::vector<int> workers = childrenOf(roomServer);
    ASSERT_FALSE(workers.empty()) << "the room server has no mediasoup worker";
    helpers.insert(helpers.end(), workers.begin(), workers.end());

    // The test process alone, not its group: the helpers have groups of their own anyway.
    ASSERT_EQ(kill(test.pid(), SIGKILL), 0);
    test.stop();
    const auto deadline = std::chrono::steady_clock::now() + kGoneWithin;
    std::vector<int> left = helpers;
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::erase_if(left, [](int pid) { return !running(pid); });
    }
    for (int pid : left)
        kill(pid, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " helper(s) still running " << kGoneWithin.count()
                              << " s after their test process died";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--hold-helpers")
        return holdHelpers();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
