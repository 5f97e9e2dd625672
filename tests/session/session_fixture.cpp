/*
 * Starts the SDK, builds room-server options and joins sessions for the tests. A suite starts the
 * SDK before its shared server; each test then checks that server and names its own room.
 */
#include "session_fixture.h"

#include "media_probes.h"

#include <mutex>
#include <regex>

namespace zorva::test {

std::vector<std::string> spreadRoomServerArgs(std::vector<std::string> extra)
{
    std::vector<std::string> args{"--package-name", kPackageName, "--app-id", kAppId,
                                  "--app-key", kAppKey};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::vector<std::string> roomServerArgs(std::vector<std::string> extra)
{
    extra.insert(extra.begin(), {"--workers", "1"});
    return spreadRoomServerArgs(std::move(extra));
}

void startSdkOnce(bool debugLogging)
{
    static std::once_flag once;
    // Only the first call in the process counts: a later one with another debugLogging changes
    // nothing.
    std::call_once(once, [debugLogging] {
        zorva::MivoClient::logEnable(debugLogging);
        zorva::MivoClient::init(kPackageName, kAppId, kAppKey);
    });
}

Session::Session() : client(std::make_unique<zorva::MivoClient>())
{
    client->setListener(&listener);
}

Session::~Session()
{
    // listener is declared after client and would otherwise be destroyed first, while the client
    // still had its address.
    client.reset();
}

int joinAndWait(Session& session, const std::string& url, const std::string& roomId,
                const std::string& peerId)
{
    // Earlier reports stay recorded, so a second join on one session waits for report 2, not the
    // old one.
    size_t before = session.listener.eventsStartingWith("onRoomJoined").size();
    session.client->joinRoom(url, roomId, peerId);
    if (!session.listener.waitFor("onRoomJoined", before + 1, 30000))
        return kNoReport;
    std::string last = session.listener.eventsStartingWith("onRoomJoined").back();
    // "onRoomJoined 500" loses its 13-character prefix and gives 500.
    return std::stoi(last.substr(std::string("onRoomJoined ").size()));
}

RoomServer* WatcherRoomTest::server = nullptr;

void WatcherRoomTest::SetUpTestSuite()
{
    useTestAudioDevice();
    startSdkOnce();
    server = new RoomServer(roomServerArgs({"--consumer-only", "watcher"}));
}

void WatcherRoomTest::TearDownTestSuite()
{
    delete server;
    server = nullptr;
}

void WatcherRoomTest::SetUp()
{
    ASSERT_TRUE(server->ready());
    server->control("/clear");
    room = m_roomPrefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

} // namespace zorva::test
