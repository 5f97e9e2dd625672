#pragma once

// What the session tests share: the process-wide start-up of the SDK (once per test binary), the
// credentials the room servers accept, and helpers to join and wait.
//
// Thread affinity: the test thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mivo/mivo_client.h"
#include "recording_listener.h"
#include "room_server.h"

namespace zorva::test {

inline const std::string kPackageName = "com.zorva.test";
inline const std::string kAppId = "zorva-test-app";
inline const std::string kAppKey = "k3y-only-the-server-knows";

// Room-server options that accept the credentials above, with every room on one router (one
// worker: what the session tests expect, e.g. "routerId" "default" in the track info), followed
// by extra ones (a later --workers wins).
std::vector<std::string> roomServerArgs(std::vector<std::string> extra = {});
// The same with the server's own spread of each room over a worker per core.
std::vector<std::string> spreadRoomServerArgs(std::vector<std::string> extra = {});

// Starts the SDK once in this process (logger, media-client library, client thread); the factory
// is made by the first join, on the platform's audio device.
void startSdkOnce(bool debugLogging = false);

// One session with its recording listener.
struct Session {
    Session();
    ~Session();
    std::unique_ptr<zorva::MivoClient> client;
    RecordingListener listener;
};

// Joins and waits for the join's report; answers the code, or a sentinel when none came.
constexpr int kNoReport = 123456789;
int joinAndWait(Session& session, const std::string& url, const std::string& roomId,
                const std::string& peerId);

// A suite's room server, on which the peer "watcher" may only consume, with the test audio device;
// each test gets a fresh room named after it, behind the prefix the suite gives.
class WatcherRoomTest : public ::testing::Test {
protected:
    explicit WatcherRoomTest(std::string roomPrefix) : m_roomPrefix(std::move(roomPrefix)) {}
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static RoomServer* server;
    std::string room;

private:
    std::string m_roomPrefix;
};

} // namespace zorva::test
