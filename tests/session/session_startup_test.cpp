// Process-wide start-up pieces that need no room server: log levels, the session URL, the
// factory and its threads, and a join that has to build its own factory.

#include <gtest/gtest.h>

#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client.h"
#include "mivo/mivo_client_pri.h"

using Level = mediasoupclient::Logger::LogLevel;

TEST(SessionStartupTest, LogEnableSwitchesBetweenDebugAndErrors)
{
    zorva::MivoClient::logEnable(true);
    EXPECT_EQ(mediasoupclient::Logger::GetLogLevel(), Level::LOG_DEBUG);
    zorva::MivoClient::logEnable(false);
    // Errors keep appearing.
    EXPECT_EQ(mediasoupclient::Logger::GetLogLevel(), Level::LOG_ERROR);
}

TEST(SessionStartupTest, SessionUrlEncodesEverythingOutsideTheUnreservedSet)
{
    struct Case {
        std::string roomId, peerId, url;
    };
    const Case cases[] = {
        {"r1", "p1", "ws://h:1?&rid=r1&peerId=p1"},
        {"Room-1._~", "peer_2", "ws://h:1?&rid=Room-1._~&peerId=peer_2"},
        {"a b", "x\r\nHost: evil", "ws://h:1?&rid=a%20b&peerId=x%0D%0AHost%3A%20evil"},
        {"r&peerId=p", "p?#/", "ws://h:1?&rid=r%26peerId%3Dp&peerId=p%3F%23%2F"},
        {"\xC3\xBC", "", "ws://h:1?&rid=%C3%BC&peerId="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MivoClientPri::buildSessionUrl("ws://h:1", c.roomId, c.peerId), c.url);
}

TEST(SessionStartupTest, FactoryAndThreads)
{
    EXPECT_EQ(zorva::MivoClient::getAudioOutputMixer(), nullptr);
    EXPECT_EQ(zorva::MivoClient::getAudioInpputMixer(), nullptr);
    zorva::MivoClient::createPeerConnectionFactory(nullptr);
    webrtc::PeerConnectionFactoryInterface* first = zorva::MivoClient::getPeerConnectionFactory();
    ASSERT_NE(first, nullptr);
    rtc::Thread* firstMedia = MivoClientPri::getMediasoupThread();
    ASSERT_NE(firstMedia, nullptr);

    // A second factory comes with new media, network and signaling threads.
    zorva::MivoClient::createPeerConnectionFactory(nullptr);
    EXPECT_NE(zorva::MivoClient::getPeerConnectionFactory(), nullptr);
    EXPECT_NE(zorva::MivoClient::getPeerConnectionFactory(), first);
    EXPECT_NE(MivoClientPri::getMediasoupThread(), firstMedia);
    EXPECT_EQ(zorva::MivoClient::getAudioOutputMixer(), nullptr);
}

TEST(SessionStartupTest, CleanupBeforeInitPostsNothingAndClearsTheFactory)
{
    zorva::MivoClient::createPeerConnectionFactory(nullptr);
    ASSERT_NE(zorva::MivoClient::getPeerConnectionFactory(), nullptr);
    zorva::MivoClient::cleanup();
    EXPECT_EQ(zorva::MivoClient::getPeerConnectionFactory(), nullptr);
    EXPECT_EQ(zorva::MivoClient::getAudioInpputMixer(), nullptr);
}

// The factory's warm-up probes the engine on the media thread right after the factory is made; a
// program that cleans up and exits at once must not reach its exit handlers while the probe runs
// (OpenSSL, which the probe uses, is torn down there). Several processes, each exiting as soon as
// it can: before the clean-up waited for the warm-up, most of them crashed.
TEST(SessionStartupTest, AProgramThatExitsRightAfterTheCleanupExitsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kPrograms = 6;
    for (int i = 0; i < kPrograms; ++i) {
        EXPECT_EXIT(
            {
                zorva::MivoClient::createPeerConnectionFactory(nullptr);
                zorva::MivoClient::cleanup();
                std::exit(0);
            },
            testing::ExitedWithCode(0), "")
            << "program " << i;
    }
}
