// The process-wide clean-up with a session still in a room: it returns once the client thread has
// ended, and what the session is asked afterwards fails at once instead of waiting for a loop that
// no longer runs. In a binary of its own, since it ends the client thread for good.

#include <gtest/gtest.h>

#include <chrono>

#include "media_probes.h"
#include "mivo/mivo_client_pri.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using json = nlohmann::json;

namespace {

// How long a call that cannot be answered any more may take to give up.
constexpr auto kPromptly = std::chrono::seconds(1);

template <typename Call>
std::chrono::steady_clock::duration timed(Call call)
{
    auto started = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - started;
}

} // namespace

TEST(SessionCleanupTest, BlockingCallsAfterCleanupFailAtOnce)
{
    useTestAudioDevice();
    startSdkOnce();
    RoomServer server(roomServerArgs());
    ASSERT_TRUE(server.ready());
    Session session;
    ASSERT_EQ(joinAndWait(session, server.url(), "cleanup-room", "leaver"), 0);
    auto audio = makeAudioTrack("mic-leaver");
    json info{{"dn", "test microphone"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", "leaver"}};
    std::string producerId = session.client->sendTrack(audio.get(), info, nullptr, nullptr, nullptr);
    ASSERT_FALSE(producerId.empty());
    ASSERT_GE(session.client->getTrackScore(producerId), 0);

    zorva::MivoClient::cleanup();
    // The client thread has ended by the time cleanup returns; its connections were closed first.
    EXPECT_FALSE(MivoClientPri::clientThreadRunning());
    EXPECT_TRUE(session.listener.waitFor("onRoomExited", 1, 1000));

    int score = -1;
    EXPECT_LT(timed([&] { score = session.client->getTrackScore(producerId); }), kPromptly);
    EXPECT_EQ(score, 0);
    EXPECT_LT(timed([&] { session.client->closeTrack(producerId, true); }), kPromptly);
    EXPECT_TRUE(session.client->isTrackClosed(producerId));
    EXPECT_LT(timed([&] { EXPECT_EQ(session.client->sendTrack(audio.get(), info, nullptr, nullptr, nullptr), ""); }),
              kPromptly);

    // A join that no client thread can run says so.
    EXPECT_EQ(joinAndWait(session, server.url(), "cleanup-room", "leaver"), UV_ECANCELED);
}
