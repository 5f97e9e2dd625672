// Work records for WebRTC threads: run once on the target thread, in posting order, and are
// released whether they run or the thread drops them.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rtc_base/thread.h>

#include "common/rtc_thread_msg.h"
#include "mediasoupclient/Logger.hpp"
#include "test_env.h"

using json = nlohmann::json;
using mediasoupclient::Logger;

namespace {

// Lines arrive on whichever thread logs while the test thread reads them, so both methods take the
// mutex.
class LineRecorder : public Logger::LogHandlerInterface {
public:
    void OnLog(Logger::LogLevel, char* payload, size_t len) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.emplace_back(payload, len);
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The copy is made before the lock is released, so a caller can search it while new lines
        // still arrive.
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class RtcThreadMsgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::SetHandler(&recorder);
        // The first test counts a [DEBUG] line, which needs this level.
        Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
        thread = rtc::Thread::Create();
        thread->SetName("rtc_msg_test", nullptr);
        ASSERT_TRUE(thread->Start());
    }
    void TearDown() override
    {
        // Stopped first, so that no record on this thread can still log when the handler is
        // cleared. The logger was given a plain pointer to recorder, which dies with the fixture.
        thread->Stop();
        Logger::SetHandler(nullptr);
        Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
    }
    LineRecorder recorder;
    std::unique_ptr<rtc::Thread> thread;
};

} // namespace

TEST_F(RtcThreadMsgTest, AsyncRecordsRunOnceInOrderOnTheTargetThreadWithACopyOfTheData)
{
    std::mutex mutex;
    std::vector<int> seen;
    std::atomic<bool> onTarget{true};
    json data{{"n", 0}};
    for (int i = 0; i < 3; ++i) {
        data["n"] = i;
        RtcThreadMsg::create(
            [&](const json& argument) {
                if (!thread->IsCurrent())
                    onTarget = false;
                std::lock_guard<std::mutex> hold(mutex);
                seen.push_back(argument["n"].get<int>());
            },
            data)
            ->async(thread.get());
    }
    data["n"] = 99; // the records hold copies
    ASSERT_TRUE(zorva::test::waitUntil([&] {
        std::lock_guard<std::mutex> hold(mutex);
        return seen.size() == 3;
    }));
    // Read without the mutex: the third and last push was already seen under it, so no writer is
    // left.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onTarget);
    auto lines = recorder.snapshot();
    // std::count compares whole lines, so each record must have logged exactly this text.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[DEBUG] rtc_thread_msg::OnMessage() | OnMessage id:0"),
              3);
}

TEST_F(RtcThreadMsgTest, SyncWaitsUntilTheFunctionHasRun)
{
    bool ran = false;
    RtcThreadMsg::create(
        [&](const json&) {
            // The delay exposes a sync that returns too early: ran would still be false at the
            // check.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran = true;
        },
        nullptr)
        ->sync(thread.get());
    EXPECT_TRUE(ran);
}

TEST_F(RtcThreadMsgTest, SyncPassesTheFunctionsExceptionBack)
{
    // The object is empty, so at() throws json::out_of_range, which derives from json::exception,
    // on the target thread.
    RtcThreadMsg* msg =
        RtcThreadMsg::create([](const json& d) { (void)d.at("missing"); }, json::object());
    EXPECT_THROW(msg->sync(thread.get()), json::exception);
    // The thread keeps serving.
    bool ran = false;
    RtcThreadMsg::create([&](const json&) { ran = true; }, nullptr)->sync(thread.get());
    EXPECT_TRUE(ran);
}

TEST_F(RtcThreadMsgTest, RecordsPostedToAStoppedThreadAreReleasedUnrun)
{
    thread->Stop();
    bool ran = false;
    RtcThreadMsg::create([&](const json&) { ran = true; }, nullptr)->async(thread.get());
    RtcThreadMsg* waiting = RtcThreadMsg::create([&](const json&) { ran = true; }, nullptr);
    // A future reports std::future_error when its promise is destroyed unset, so the wait on a
    // stopped thread ends instead of blocking.
    EXPECT_THROW(waiting->sync(thread.get()), std::future_error);
    EXPECT_FALSE(ran);
}
