/*
 * Writes lines through the MSC_ERROR, MSC_WARN and MSC_DEBUG macros and checks what reaches the
 * installed handler: which levels pass, the exact text, the cut of long lines, and what happens
 * with several threads. Logger's handler and level are static state shared by the whole process,
 * so the fixture installs its recording handler before each test and puts back null and LOG_NONE
 * afterwards. Each test sets the level it needs before it writes. The last test does without the
 * fixture and resets the same state by hand.
 */
#include "mediasoupclient/Logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The expected texts below hold this name in front of "::", so the two must change together.
#define MSC_CLASS "logger_test"

using mediasoupclient::Logger;
using Level = Logger::LogLevel;

namespace {

struct Line {
    Level level;
    std::string text;
    size_t reportedLength;
};

class RecordingHandler : public Logger::LogHandlerInterface {
public:
    void OnLog(Level level, char* payload, size_t len) override
    {
        // Lines can come from several writer threads at once. The tests read the vector without
        // this lock, but only when no other thread is writing.
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({level, std::string(payload, len), len});
    }
    std::mutex mutex;
    std::vector<Line> lines;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::SetHandler(&handler); }
    // The handler is a member of the fixture and dies with it, so Logger has to let go of the
    // pointer first.
    void TearDown() override
    {
        Logger::SetHandler(nullptr);
        Logger::SetLogLevel(Level::LOG_NONE);
    }
    // The name of this function is part of every line it writes, and the expected texts repeat it.
    void writeOneOfEach()
    {
        MSC_ERROR("an error %d", 1);
        MSC_WARN("a warning %s", "w");
        MSC_DEBUG("a debug line");
    }
    RecordingHandler handler;
};

TEST_F(LoggerTest, LevelDecidesWhichLinesAreWritten)
{
    struct Case {
        Level level;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {Level::LOG_NONE, {}},
        {Level::LOG_ERROR, {"[ERROR] logger_test::writeOneOfEach() | an error 1"}},
        {Level::LOG_WARN,
         {"[ERROR] logger_test::writeOneOfEach() | an error 1", "[WARN] logger_test::writeOneOfEach() | a warning w"}},
        {Level::LOG_DEBUG,
         {"[ERROR] logger_test::writeOneOfEach() | an error 1", "[WARN] logger_test::writeOneOfEach() | a warning w",
          "[DEBUG] logger_test::writeOneOfEach() | a debug line"}},
    };
    for (const auto& c : cases) {
        // One handler serves all the cases, so lines of the previous level would otherwise count
        // for this one.
        handler.lines.clear();
        Logger::SetLogLevel(c.level);
        writeOneOfEach();
        std::vector<std::string> texts;
        for (const auto& l : handler.lines)
            texts.push_back(l.text);
        EXPECT_EQ(texts, c.expected) << "level " << static_cast<int>(c.level);
    }
}

TEST_F(LoggerTest, HandlerReceivesLevelAndLength)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    MSC_WARN("x");
    ASSERT_EQ(handler.lines.size(), 1u);
    EXPECT_EQ(handler.lines[0].level, Level::LOG_WARN);
    EXPECT_EQ(handler.lines[0].reportedLength, handler.lines[0].text.size());
}

TEST_F(LoggerTest, LongLinesAreCutBelowTheBufferSize)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    const std::string huge(120000, 'z');
    MSC_DEBUG("%s", huge.c_str());
    ASSERT_EQ(handler.lines.size(), 1u);
    // The message alone has 120000 characters. The prefix survives whole, so the cut falls at the
    // end of the line.
    EXPECT_EQ(handler.lines[0].text.size(), Logger::bufferSize - 1);
    EXPECT_EQ(handler.lines[0].text.rfind("[DEBUG] logger_test::", 0), 0u);
}

TEST_F(LoggerTest, NoHandlerMeansNoOutputAndNoCrash)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    // The level would let the line through, so only the missing handler can drop it.
    Logger::SetHandler(nullptr);
    MSC_ERROR("dropped");
    EXPECT_TRUE(handler.lines.empty());
}

TEST_F(LoggerTest, LinesOfTwoThreadsNeverMix)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    auto writer = [](char fill) {
        const std::string body(40000, fill);
        for (int i = 0; i < 200; ++i)
            MSC_DEBUG("%s", body.c_str());
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    ASSERT_EQ(handler.lines.size(), 400u);
    for (const auto& line : handler.lines) {
        // Skips the prefix up to the first "| ", leaving the 40000 fill characters. If all equal
        // the first one, the line came from one thread.
        const std::string body = line.text.substr(line.text.find("| ") + 2);
        ASSERT_EQ(body.size(), 40000u);
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "a line holds bytes of both threads";
    }
}

// A handler that notes any line it is handed after it was replaced, slow enough for a replacement
// to come while a line is on its way.
class RetiringHandler : public Logger::LogHandlerInterface {
public:
    void OnLog(Level, char*, size_t) override
    {
        // The flag is read after the sleep, so a call still running when the handler is retired
        // counts as late.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (retired.load())
            lateLines.fetch_add(1);
    }
    std::atomic<bool> retired{false};
    std::atomic<int> lateLines{0};
};

TEST_F(LoggerTest, AReplacedHandlerIsNoLongerCalledOnceSetHandlerReturns)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing.load())
            MSC_DEBUG("a line");
    });
    int late = 0;
    for (int i = 0; i < 200; ++i) {
        RetiringHandler old;
        Logger::SetHandler(&old);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        Logger::SetHandler(&handler);
        // From here on the old handler may be destroyed: nothing may reach it any more.
        old.retired.store(true);
        // Longer than the 200 microseconds a call sleeps, so a late call can still be counted
        // before the old handler is destroyed at the end of the round.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        late += old.lateLines.load();
    }
    writing.store(false);
    writer.join();
    EXPECT_EQ(late, 0);
}

TEST(LoggerDefaultHandler, PrintsTheLineToStandardOutput)
{
    Logger::SetDefaultHandler();
    Logger::SetLogLevel(Level::LOG_ERROR);
    testing::internal::CaptureStdout();
    MSC_ERROR("visible %d", 7);
    MSC_DEBUG("hidden");
    // Ends the capture before the check, so that a failure message is printed and not captured.
    const std::string out = testing::internal::GetCapturedStdout();
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(Level::LOG_NONE);
    EXPECT_EQ(out, "[ERROR] logger_test::TestBody() | visible 7\n");
}

} // namespace
