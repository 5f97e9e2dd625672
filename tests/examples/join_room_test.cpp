// examples/join_room's exit status, as a script that runs it relies on: 0 once it has been in the
// room, non-zero when its join failed (credentials the room server refuses, no room server).

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>

#include <string>

#include "loopback_socket.h"
#include "room_server.h"
#include "test_env.h"

using namespace zorva::test;

namespace {

ToolOutput runJoinRoom(const std::string& arguments)
{
    return runTool(binaryDir() + "/examples/join_room/join_room " + arguments);
}

int exitStatus(const ToolOutput& run)
{
    return run.status >= 0 && WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

} // namespace

TEST(JoinRoomExample, ExitsWithZeroOnlyOnceItHasBeenInTheRoom)
{
    RoomServer server; // the room server's default credentials, which are join_room's too
    ASSERT_TRUE(server.ready());
    const std::string unreachable = "ws://127.0.0.1:" + std::to_string(closedLoopbackPort(SOCK_STREAM));
    const struct {
        const char* what;
        std::string arguments;
        bool joins;
        const char* printed;
    } cases[] = {
        {"joined", "--seconds 1 " + server.url() + " room1 alice", true, "joined: 0\n"},
        {"refused credentials", "--app-key wrong --seconds 5 " + server.url() + " room1 bob", false, "joined: 10001\n"},
        {"no room server", "--seconds 5 " + unreachable + " room1 carol", false, "joined: "},
    };
    for (const auto& run : cases) {
        const ToolOutput result = runJoinRoom(run.arguments);
        EXPECT_NE(result.output.find(run.printed), std::string::npos) << run.what << ":\n"
                                                                      << result.output;
        if (run.joins)
            EXPECT_EQ(exitStatus(result), 0) << run.what << ":\n"
                                             << result.output;
        else
            EXPECT_NE(exitStatus(result), 0) << run.what << ":\n"
                                             << result.output;
    }
}
